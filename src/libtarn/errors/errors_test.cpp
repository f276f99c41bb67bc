#include "libtarn/errors/errors.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "libob/errors/general_errors.h"
#include "libob/rpc_exim/export_status.h"
#include "libob/rpc_exim/import_status.h"
#include "tarnhash/hash.h"

namespace libtarn {
namespace {

const std::string kBlockHex = "01" + std::string(62, '0') + "ab";
const std::string kMDHex = "01" + std::string(62, '0') + "cd";
const std::string kTlfHex = "0123456789abcdef0123456789abcd16";

tarnblock::ID BlockID() { return *tarnblock::IDFromString(kBlockHex); }
tarnmd::ID MDID(const std::string& hex) { return tarnmd::ID(*tarnhash::HashFromString(hex)); }
tlf::ID TlfID() { return *tlf::ParseID(kTlfHex); }
libob::NormalizedUsername Alice() { return libob::NewNormalizedUsername("Alice"); }

struct Case {
  base::Error err;
  std::string text;
};

// Every error type with the exact text of one value, written from the
// catalogue's formats by hand.
std::vector<Case> Cases() {
  const base::Error inner = base::NewError("inner");
  const tarncrypto::VerifyingKey key(oxbeam1::KID("0120abcd"));
  return {
      // Names, paths and directory entries.
      {NameExistsError("a.txt"), "a.txt already exists"},
      {NoSuchNameError("b"), "b doesn't exist"},
      {BadTLFNameError("x,,y"), "TLF name x,,y is in an incorrect format"},
      {TlfNameNotCanonical("bob,alice", "alice,bob"), "TLF name bob,alice isn't canonical: try alice,bob instead"},
      {DirNotEmptyError("d"), "Directory d is not empty and can't be removed"},
      {RenameAcrossDirsError("C:\\app.exe"), "Cannot rename across directories"},
      {UnsupportedOpInUnlinkedDirError("/a/b"), "Operation is unsupported in unlinked directory /a/b"},
      {DisallowedPrefixError(".tarn_x", ".tarn_"), "Cannot create .tarn_x because it has the prefix .tarn_"},
      {InvalidOpError("mv"), "Invalid operation: mv"},
      {TlfHandleFinalizedError(), "Attempt to modify finalized TLF handle"},
      {IncompatibleHandleError("alice,bob", "alice,b\"ob", "alice\n"),
       "old head \"alice,bob\" resolves to \"alice,b\\\"ob\" instead of new head \"alice\\n\""},
      // Access and rekey.
      {WriteUnsupportedError("f"), "Writing to f is unsupported"},
      {RekeyPermissionError(Alice(), "/oxbeam/private/bob"),
       "alice is trying to rekey directory /oxbeam/private/bob in a manner inconsistent with their role"},
      {RekeyIncompleteError(), "Rekey did not complete due to insufficient user permissions"},
      {ReadAccessError(Alice(), "f", "alice,bob", tlf::Type::Private),
       "alice does not have read access to directory /oxbeam/private/alice,bob"},
      {RekeyConflictError(inner), "Conflict during a rekey, not retrying: inner"},
      {MDWriteNeededInRequest(), "This request needs MD write access, but doesn't have it."},
      // Blocks, block caches and data versions.
      {BadDataError(BlockID()), "Bad data for block " + kBlockHex},
      {NoSuchBlockError(BlockID()), "Couldn't get block " + kBlockHex},
      {blockNonExistentError(BlockID()), "block " + kBlockHex + " does not exist"},
      {NotDirectFileBlockError(), "Unexpected block type; expected a direct file block"},
      {BadSplitError(), "Unexpected bad block split"},
      {TooLowByteCountError(10, 3), "Expected at least 10 bytes, got 3 bytes"},
      {PaddedBlockReadError(3, 260), "Reading block data out of padded block resulted in 3 bytes, expected 260"},
      {OutdatedVersionError(),
       "Your software is out of date, and cannot read this data.  Please use `oxbeam update check` to upgrade your "
       "software."},
      {cachePutCacheFullError(BlockID()), "failed to put block due to full cache. Block: " + kBlockHex},
      {DiskCacheClosedError("Get"), "Error performing Get operation: the disk cache is closed"},
      {DiskCacheStartingError("Put"), "Error performing Put operation: the disk cache is still starting"},
      {BlockDecodeError(inner), "Decode error for a block: inner"},
      // Metadata.
      {BadMDError(TlfID()), "Wrong format for metadata for directory " + kTlfHex},
      {MDMismatchError(tarnmd::Revision(5), "/oxbeam/private/alice", TlfID(), inner),
       "Could not verify metadata (revision=5) for directory /oxbeam/private/alice (id=" + kTlfHex + "): inner"},
      {MDServerDisconnected(), "MDServer is disconnected"},
      {MDRevisionMismatch(tarnmd::Revision(7), tarnmd::Revision(5)),
       "MD revision 7 isn't next in line for our current revision 5"},
      {MDTlfIDMismatch(TlfID(), tlf::ID()),
       "TLF ID " + kTlfHex + " doesn't match successor TLF ID 00000000000000000000000000000000"},
      {MDPrevRootMismatch(MDID(kMDHex), MDID(kBlockHex)),
       "PrevRoot " + kMDHex + " doesn't match expected " + kBlockHex},
      {MDDiskUsageMismatch(10, 12), "Disk usage 12 doesn't match expected 10"},
      {MDUpdateInvertError(tarnmd::Revision(3), tarnmd::Revision(9)),
       "MD revision 3 isn't next in line for our current revision 9 while inverting"},
      {MetadataIsFinalError(), "Metadata is final"},
      {InvalidMetadataVersionError(TlfID(), MetadataVer(-1)), "Invalid metadata version -1 for folder " + kTlfHex},
      {NewMetadataVersionError(TlfID(), MetadataVer(4)),
       "The metadata for folder " + kTlfHex + " is of a version (4) that we can't read"},
      {InvalidNonPrivateTLFOperation(TlfID(), "getTLFKeyBundles", MetadataVer::SegregatedKeyBundles),
       "Tried to do invalid operation getTLFKeyBundles on non-private TLF " + kTlfHex +
           " (ver=MDVer(SegregatedKeyBundles))"},
      {MutableBareRootMetadataNoImplError(), "Does not implement MutableBareRootMetadata"},
      {NoMergedMDError(TlfID()), "No MD yet for TLF " + kTlfHex},
      {UnexpectedUnmergedPutError(), "Unmerged puts are not allowed"},
      // Keys and crypto.
      {VerifyingKeyNotFoundError(key), "Could not find verifying key 0120abcd"},
      {UnverifiableTlfUpdateError("/oxbeam/private/alice", Alice(), inner),
       "/oxbeam/private/alice was last written by an unknown device claiming to belong to user alice.  The device "
       "has possibly been revoked by the user.  Use `oxbeam log send` to file an issue with the Oxbeam admins."},
      {UnknownEncryptionVer(2), "Unknown encryption version 2"},
      {InvalidNonceError(base::Bytes{1, 2, 3}), "Invalid nonce [1 2 3]"},
      {NoKeysError(), "No keys provided"},
      {InvalidKeyGenerationError(TlfID(), 0), "Invalid key generation 0 for " + kTlfHex},
      {NewKeyGenerationError(TlfID(), 7),
       "The data for " + kTlfHex + " is keyed with a key generation (7) that we don't know"},
      {TLFCryptKeyNotPerDeviceEncrypted(TlfID(), 1),
       "TLF crypt key for " + kTlfHex + " at generation 1 is not per-device encrypted"},
      // Sessions, users and favorites.
      {NoSuchUserError("carol"), "carol is not a Oxbeam user"},
      {NoSuchTeamError("t1"), "t1 is not a Oxbeam team"},
      {NoCurrentSessionError(), "You are not logged into Oxbeam.  Try `oxbeam login`."},
      {NoSigChainError(Alice()),
       "alice has not yet installed Oxbeam and set up the Oxbeam filesystem. Please ask them to."},
      {OpsCantHandleFavorite("no"), "Couldn't handle the favorite operation: no"},
      {InvalidFavoritesOpError(), "invalid FavoritesOp"},
      // Branch state, conflicts, dirty writes and shutdown.
      {UnmergedError(), "fbo is on an unmerged local revision"},
      {ExclOnUnmergedError(), "an operation with O_EXCL set is called but fbo is on an unmerged local version"},
      {UnmergedSelfConflictError(inner), "Unmerged self conflict: inner"},
      {NotPermittedWhileDirtyError(), "Not permitted while writes are dirty"},
      {NoUpdatesWhileDirtyError(), "Ignoring MD updates while writes are dirty"},
      {ShutdownHappenedError(), "Shutdown happened"},
      // Sizes and limits.
      {NameTooLongError("n", 255), "New directory entry name n has more than the maximum allowed number of bytes (255)"},
      {OverQuotaWarning(12, 10), "You are using 12 bytes, and your plan limits you to 10 bytes.  Please delete some data."},
  };
}

// Every type of the catalogue, by name.
std::map<std::type_index, std::string> AllTypes() {
  std::map<std::type_index, std::string> types;
#define TARN_ERROR(Type, fields, message) types.emplace(typeid(Type), #Type);
#define TARN_ERROR_TEXT(Type, fields) types.emplace(typeid(Type), #Type);
#define TARN_STATUS_ERROR(Type, fields, message) types.emplace(typeid(Type), #Type);
#include "libtarn/errors/catalogue.inc"
#undef TARN_ERROR
#undef TARN_ERROR_TEXT
#undef TARN_STATUS_ERROR
#define TARN_OWN(Type) types.emplace(typeid(Type), #Type);
  TARN_LIBTARN_OWN_HEADER_ERRORS(TARN_OWN)
#undef TARN_OWN
  return types;
}

TEST(ErrorCatalogueTest, EveryTypeHasItsExactText) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(c.err.Message(), c.text) << typeid(*c.err.get()).name();
  }
}

TEST(ErrorCatalogueTest, EveryTypeIsCoveredAndKnownAsItself) {
  const std::map<std::type_index, std::string> types = AllTypes();
  std::set<std::type_index> covered;
  for (const Case& c : Cases()) {
    std::type_index type = typeid(*c.err.get());
    EXPECT_TRUE(types.contains(type)) << type.name() << " is not in the catalogue";
    covered.insert(type);
  }
  for (const auto& [type, name] : types) EXPECT_TRUE(covered.contains(type)) << name << " has no case";
  EXPECT_EQ(types.size(), covered.size());
}

TEST(ErrorCatalogueTest, InnerErrorsKeepTheirDetail) {
  base::Error wrapped = base::Wrap(base::NewError("root"));
  RekeyConflictError err(wrapped);
  EXPECT_EQ(base::Error(err).Message(), "Conflict during a rekey, not retrying: root");
  EXPECT_EQ(err.Err, wrapped) << "the field keeps the very error";
}

TEST(ErrorCatalogueTest, StatusForms) {
  struct Case {
    base::Error err;
    int code;
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const Case cases[] = {
      {NoSuchUserError("carol"), 205, "NotFound", {}},
  };
  for (const Case& c : cases) {
    std::optional<oxbeam1::Status> status = libob::ExportErrorAsStatus(c.err);
    ASSERT_TRUE(status.has_value()) << c.name;
    EXPECT_EQ(static_cast<int>(status->Code), c.code);
    EXPECT_EQ(status->Name, c.name);
    EXPECT_EQ(status->Desc, c.err.Message());
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& kv : status->Fields) fields.emplace_back(kv.Key, kv.Value);
    EXPECT_EQ(fields, c.fields);
    // What the peer makes of the status carries the same text back.
    base::Error imported = libob::ImportStatusAsError(*status);
    EXPECT_EQ(imported.Message(), c.err.Message());
  }
  EXPECT_TRUE(base::isType<libob::NotFoundError>(libob::ImportStatusAsError(NoSuchUserError("x").ToStatus())));
}

}  // namespace
}  // namespace libtarn
