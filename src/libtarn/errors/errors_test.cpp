/*
 * Pins the exact text of the catalogued error types, then checks the helpers and conversions
 * around them. One function lists error values with hand-written texts, and another expands the
 * catalogue's macros into a map of types; the coverage test compares the two, so a type added to
 * the catalogue without a case fails. Later tests take a folder handle through the access
 * constructors, follow a wrapped inner error into a message, and send errors through a wire status
 * and back. The fixture functions at the top build the same value on each call, so expected texts
 * can be assembled from them.
 */
#include "libtarn/errors/errors.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "libob/errors/general_errors.h"
#include "libob/errors/rekey_errors.h"
#include "libob/rpc_exim/export_status.h"
#include "libob/rpc_exim/import_status.h"
#include "tarnhash/hash.h"

namespace libtarn {
namespace {

// Both hex strings have 2 + 62 + 2 = 66 digits, or 33 bytes, and differ in the last byte alone, so
// a message that printed two IDs in the wrong order would not match.
const std::string kBlockHex = "01" + std::string(62, '0') + "ab";
const std::string kMDHex = "01" + std::string(62, '0') + "cd";
// 32 hex digits, or 16 bytes. The expected texts embed this string directly, so the folder ID has
// to print back exactly as it was parsed.
const std::string kTlfHex = "0123456789abcdef0123456789abcd16";

// These helpers dereference the parse result without testing it, so the constants above must stay
// well-formed.
tarnblock::ID BlockID() { return *tarnblock::IDFromString(kBlockHex); }
tarnmd::ID MDID(const std::string& hex) { return tarnmd::ID(*tarnhash::HashFromString(hex)); }
tlf::ID TlfID() { return *tlf::ParseID(kTlfHex); }
// The capital A is deliberate input: the texts expect "alice", so they also show that the name was
// normalized to lower case.
libob::NormalizedUsername Alice() { return libob::NewNormalizedUsername("Alice"); }

// Fields not set here keep their defaults. Cases() takes its expected pointer text from a value
// built the same way, so a change here moves both sides together.
BlockPointer Pointer() {
  BlockPointer p;
  p.ID = BlockID();
  p.KeyGen = 1;
  p.DataVer = 1;
  return p;
}

// A path of two nodes in the private folder TlfID().
path Path() {
  path p;
  p.Tlf = TlfID();
  // The node names join into the "alice/f" of the expected texts. Both nodes carry the same
  // pointer.
  p.nodes = {pathNode{Pointer(), "alice"}, pathNode{Pointer(), "f"}};
  return p;
}

// A handle as the access errors read it.
class FakeHandle : public TlfHandleView {
 public:
  // The name is returned unchanged as the canonical one, so a test must pass it in canonical order
  // already.
  FakeHandle(std::string name, tlf::Type type) : name_(std::move(name)), type_(type) {}
  std::string GetCanonicalName() const override { return name_; }
  std::string GetCanonicalPath() const override {
    // Only a public folder gets its own word here; a team type would also come out as "private/".
    // The "/oxbeam/team/t1" text in Cases() is formatted by the error from its own fields, not by
    // this fake.
    return std::string("/oxbeam/") + (type_ == tlf::Type::Public ? "public/" : "private/") + name_;
  }
  tlf::Type Type() const override { return type_; }
  // Overridden because the interface makes it pure; no expectation in these tests reads a writer.
  oxbeam1::UserOrTeamID FirstResolvedWriter() const override { return {}; }

 private:
  std::string name_;
  tlf::Type type_;
};

// The error is held as the general base::Error, yet keeps its concrete type, which the coverage
// test reads back with typeid.
struct Case {
  base::Error err;
  std::string text;
};

// Every error type with the exact text of one value, written from the
// catalogue's formats by hand.
std::vector<Case> Cases() {
  // The rows that embed this error end right after "inner", even for the rekey types that print an
  // inner error in full, because no call trace is expected from a plain NewError.
  // InnerErrorsKeepTheirDetail covers a wrapped one.
  const base::Error inner = base::NewError("inner");
  const tarncrypto::VerifyingKey key(oxbeam1::KID("0120abcd"));
  // Pointers, references, paths and the branch ID are printed by their own types here, so the rows
  // pin the wording around them and not their own formats.
  const std::string ptr = Pointer().String();
  const std::string ref = Pointer().Ref().String();
  const std::string p = Path().String();
  const std::string debug = Path().DebugString();
  const std::string bid = NullBranchID.String();
  // The two differ in both folder and branch, so swapped arguments would show. WrongOpsError takes
  // the node's first but prints it last; the other prints as 32 zeros and an empty branch.
  FolderBranch node_fb{TlfID(), "node"};
  FolderBranch ops_fb{tlf::ID(), ""};
  // Types whose text has more than one form get two rows: WriteAccessError with and without a
  // folder name, InvalidNonPrivateTLFOperation with a named version and with 9, which prints as a
  // bare number. The explicit length 3 keeps the NUL inside "a\0b"; without it the string would
  // end after "a". Arguments missing from a text, such as "ignored.txt" or the inner error of
  // UnverifiableTlfUpdateError, pin that the message leaves them out. Argument order can differ
  // from print order: MDDiskUsageMismatch(10, 12) prints the 12 first.
  return {
      // Names, paths and directory entries.
      {NameExistsError("a.txt"), "a.txt already exists"},
      {InvalidEntryNameError(std::string("a\0b", 3)), "Invalid entry name \"a\\x00b\""},
      {MoveIntoOwnSubdirError("d"), "Cannot move d into a directory inside itself"},
      {NoSuchNameError("b"), "b doesn't exist"},
      {BadTLFNameError("x,,y"), "TLF name x,,y is in an incorrect format"},
      {TlfNameNotCanonical("bob,alice", "alice,bob"), "TLF name bob,alice isn't canonical: try alice,bob instead"},
      {InvalidPathError(Path()), "Invalid path " + debug},
      {InvalidParentPathError(Path()), "Path with invalid parent " + debug},
      {DirNotEmptyError("d"), "Directory d is not empty and can't be removed"},
      {RenameAcrossDirsError("C:\\app.exe"), "Cannot rename across directories"},
      {UnsupportedOpInUnlinkedDirError("/a/b"), "Operation is unsupported in unlinked directory /a/b"},
      {NotFileError(Path()), "alice/f is not a file (folder " + kTlfHex + ")"},
      {NotDirError(Path()), "alice/f is not a directory (folder " + kTlfHex + ")"},
      {NodeNotFoundError(Pointer()), "No node found for pointer " + ptr},
      {ParentNodeNotFoundError(Pointer().Ref()), "No such parent node found for " + ref},
      {EmptyNameError(Pointer().Ref()), "Cannot use empty name for " + ref},
      {DisallowedPrefixError(".tarn_x", ".tarn_"), "Cannot create .tarn_x because it has the prefix .tarn_"},
      // The engine's folder and branch first, then the node's.
      {WrongOpsError(node_fb, ops_fb),
       "Ops for folder 00000000000000000000000000000000, branch , was given path " + kTlfHex + ", branch node"},
      {InvalidOpError("mv"), "Invalid operation: mv"},
      {TlfHandleFinalizedError(), "Attempt to modify finalized TLF handle"},
      {IncompatibleHandleError("alice,bob", "alice,b\"ob", "alice\n"),
       "old head \"alice,bob\" resolves to \"alice,b\\\"ob\" instead of new head \"alice\\n\""},
      // Access and rekey.
      {ReadAccessError(Alice(), "ignored.txt", "alice,bob", tlf::Type::Private),
       "alice does not have read access to directory /oxbeam/private/alice,bob"},
      {ReadAccessError(Alice(), "x", "t1", tlf::Type::SingleTeam),
       "alice does not have read access to directory /oxbeam/team/t1"},
      {WriteAccessError(Alice(), "f.txt", "bob", tlf::Type::Public),
       "alice does not have write access to directory /oxbeam/public/bob"},
      {WriteAccessError(Alice(), "/oxbeam/private/bob/f.txt", "", tlf::Type::Public),
       "alice does not have write access to /oxbeam/private/bob/f.txt"},
      {NeedSelfRekeyError("t1", inner),
       "This device does not yet have read access to directory /oxbeam/private/t1, log into Oxbeam from one of your "
       "other devices to grant access: inner"},
      {NeedOtherRekeyError("alice,bob", inner),
       "This device does not yet have read access to directory /oxbeam/private/alice,bob, ask one of the other "
       "directory participants to log into Oxbeam to grant you access automatically: inner"},
      {WriteUnsupportedError("f"), "Writing to f is unsupported"},
      {RekeyPermissionError(Alice(), "/oxbeam/private/bob"),
       "alice is trying to rekey directory /oxbeam/private/bob in a manner inconsistent with their role"},
      {RekeyIncompleteError(), "Rekey did not complete due to insufficient user permissions"},
      {RekeyConflictError(inner), "Conflict during a rekey, not retrying: inner"},
      {MDWriteNeededInRequest(), "This request needs MD write access, but doesn't have it."},
      {InvalidNonPrivateTLFOperation(TlfID(), "rekey", MetadataVer::SegregatedKeyBundles),
       "Tried to do invalid operation rekey on non-private TLF " + kTlfHex + " (ver=MDVer(SegregatedKeyBundles))"},
      {InvalidNonPrivateTLFOperation(TlfID(), "rekey", static_cast<MetadataVer>(9)),
       "Tried to do invalid operation rekey on non-private TLF " + kTlfHex + " (ver=MDVer(9))"},
      // Blocks, block caches and data versions.
      {InvalidBlockRefError(Pointer().Ref()), "Invalid block ref " + ref},
      {NotFileBlockError(Pointer(), "br", Path()),
       "The block at " + ptr + " is not a file block (branch=br, path=alice/f)"},
      {NotDirBlockError(Pointer(), "", Path()), "The block at " + ptr + " is not a dir block (branch=, path=alice/f)"},
      {BadDataError(BlockID()), "Bad data for block " + kBlockHex},
      {NoSuchBlockError(BlockID()), "Couldn't get block " + kBlockHex},
      {blockNonExistentError(BlockID()), "block " + kBlockHex + " does not exist"},
      {NotDirectFileBlockError(), "Unexpected block type; expected a direct file block"},
      {BadSplitError(), "Unexpected bad block split"},
      {TooLowByteCountError(10, 3), "Expected at least 10 bytes, got 3 bytes"},
      {PaddedBlockReadError(3, 260), "Reading block data out of padded block resulted in 3 bytes, expected 260"},
      {InvalidDataVersionError(0), "Invalid data version 0"},
      {NewDataVersionError(Path(), 4),
       "The data at path alice/f is of a version (4) that we can't read (in folder " + kTlfHex + ")"},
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
      {NoSuchMDError(TlfID(), tarnmd::Revision(4), NullBranchID),
       "Couldn't get metadata for folder " + kTlfHex + ", revision 4, " + bid},
      {InvalidMetadataVersionError(TlfID(), MetadataVer::SegregatedKeyBundles),
       "Invalid metadata version 3 for folder " + kTlfHex},
      {NewMetadataVersionError(TlfID(), static_cast<MetadataVer>(4)),
       "The metadata for folder " + kTlfHex + " is of a version (4) that we can't read"},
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
      {MutableBareRootMetadataNoImplError(), "Does not implement MutableBareRootMetadata"},
      {NoMergedMDError(TlfID()), "No MD yet for TLF " + kTlfHex},
      {UnexpectedUnmergedPutError(), "Unmerged puts are not allowed"},
      // Keys and crypto.
      {InvalidKeyGenerationError(TlfID(), 0), "Invalid key generation 0 for " + kTlfHex},
      {NewKeyGenerationError(TlfID(), 7),
       "The data for " + kTlfHex + " is keyed with a key generation (7) that we don't know"},
      {KeyCacheMissError(TlfID(), 2), "Could not find key with tlf=" + kTlfHex + ", keyGen=2"},
      {KeyCacheHitError(TlfID(), 2), "Invalid key with tlf=" + kTlfHex + ", keyGen=2"},
      {TLFCryptKeyNotPerDeviceEncrypted(TlfID(), 3),
       "TLF crypt key for " + kTlfHex + " at generation 3 is not per-device encrypted"},
      {VerifyingKeyNotFoundError(key), "Could not find verifying key 0120abcd"},
      {UnverifiableTlfUpdateError("/oxbeam/private/alice", Alice(), inner),
       "/oxbeam/private/alice was last written by an unknown device claiming to belong to user alice.  The device "
       "has possibly been revoked by the user.  Use `oxbeam log send` to file an issue with the Oxbeam admins."},
      {UnknownEncryptionVer(2), "Unknown encryption version 2"},
      {InvalidNonceError(base::Bytes{1, 2, 3}), "Invalid nonce [1 2 3]"},
      {NoKeysError(), "No keys provided"},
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
      {CRAbandonStagedBranchError(inner, NullBranchID), "Abandoning staged branch " + bid + " due to an error: inner"},
      {NoChainFoundError(Pointer()), "No chain found for " + ptr},
      {FileTooBigForCRError(Path()), "Cannot complete CR because the file alice/f is too big"},
      {NotPermittedWhileDirtyError(), "Not permitted while writes are dirty"},
      {NoUpdatesWhileDirtyError(), "Ignoring MD updates while writes are dirty"},
      {ShutdownHappenedError(), "Shutdown happened"},
      // Sizes and limits.
      {FileTooBigError(Path(), 5000, 4096),
       "File alice/f would have increased to 5000 bytes, which is over the supported limit of 4096 bytes"},
      {DirTooBigError(Path(), 600000, 524288),
       "Directory alice/f would have increased to at least 600000 bytes, which is over the supported limit of "
       "524288 bytes"},
      {NameTooLongError("n", 255),
       "New directory entry name n has more than the maximum allowed number of bytes (255)"},
      {OverQuotaWarning(12, 10),
       "You are using 12 bytes, and your plan limits you to 10 bytes.  Please delete some data."},
  };
}

// Every type of the catalogue, by name.
std::map<std::type_index, std::string> AllTypes() {
  // Keyed by type, so a type listed twice would count once: emplace leaves an existing entry
  // alone.
  std::map<std::type_index, std::string> types;
// The catalogue is a list of macro calls, so including it under these definitions turns an entry
// for X into types.emplace(typeid(X), "X"); and drops the fields and the message. The definitions
// must precede the include and be removed after it, so that the names are free for another
// expansion.
#define TARN_ERROR(Type, fields, message) types.emplace(typeid(Type), #Type);
// Entries of this form carry no message, hence two parameters; a wrong count would not compile.
#define TARN_ERROR_TEXT(Type, fields) types.emplace(typeid(Type), #Type);
#define TARN_STATUS_ERROR(Type, fields, message) types.emplace(typeid(Type), #Type);
#include "libtarn/errors/catalogue.inc"
#undef TARN_ERROR
#undef TARN_ERROR_TEXT
#undef TARN_STATUS_ERROR
// The second list is itself a macro that applies the macro it is given to its types, so this one
// needs just the type name.
#define TARN_OWN(Type) types.emplace(typeid(Type), #Type);
  // No semicolon follows because TARN_OWN already ends its statement with one.
  TARN_LIBTARN_OWN_HEADER_ERRORS(TARN_OWN)
#undef TARN_OWN
  return types;
}

// EXPECT rather than ASSERT lets one run report every row whose text is off, each with its type
// name.
TEST(ErrorCatalogueTest, EveryTypeHasItsExactText) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(c.err.Message(), c.text) << typeid(*c.err.get()).name();
  }
}

// Compares the sets in both directions: a case whose type is not catalogued fails in the first
// loop, a catalogued type without a case in the second.
TEST(ErrorCatalogueTest, EveryTypeIsCoveredAndKnownAsItself) {
  const std::map<std::type_index, std::string> types = AllTypes();
  std::set<std::type_index> covered;
  for (const Case& c : Cases()) {
    // Dereferencing makes typeid give the dynamic type. Taken from the pointer itself it would be
    // the same for every row, and the set would end up with one entry.
    std::type_index type = typeid(*c.err.get());
    EXPECT_TRUE(types.contains(type)) << type.name() << " is not in the catalogue";
    // A set, since several types have two rows and must count once.
    covered.insert(type);
  }
  for (const auto& [type, name] : types) EXPECT_TRUE(covered.contains(type)) << name << " has no case";
  EXPECT_EQ(types.size(), covered.size());
  // The fixed number catches a type that disappears from the catalogue and from Cases() together,
  // which the comparisons above cannot notice. Adding or removing a type means changing it as
  // well.
  EXPECT_EQ(types.size(), 92u);
}

TEST(ErrorCatalogueTest, TheAccessConstructors) {
  // Despite the variable's name this is a public folder, which is why the texts below say
  // "public/".
  FakeHandle team("alice,bob", tlf::Type::Public);
  base::Error read = NewReadAccessError(team, Alice(), "f.txt");
  const ReadAccessError* r = base::errorAs<ReadAccessError>(read);
  // ASSERT stops the test here on a wrong type, since the next lines dereference the pointer.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->User, Alice());
  // The file name is kept in the error although the message with a folder name does not print it.
  EXPECT_EQ(r->Filename, "f.txt");
  EXPECT_EQ(r->Tlf, "alice,bob");
  EXPECT_EQ(r->Type, tlf::Type::Public);
  EXPECT_EQ(read.Message(), "alice does not have read access to directory /oxbeam/public/alice,bob");

  // The handle goes in by pointer here, by reference for read access: a write error may be made
  // with no handle at all, as the next case does.
  base::Error write = NewWriteAccessError(&team, Alice(), "f.txt");
  EXPECT_EQ(write.Message(), "alice does not have write access to directory /oxbeam/public/alice,bob");
  // Without a handle there is no folder to name, so the message falls back to the file name and
  // drops the word "directory".
  base::Error bare = NewWriteAccessError(nullptr, Alice(), "/x/f.txt");
  const WriteAccessError* w = base::errorAs<WriteAccessError>(bare);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Tlf, "");
  // A placeholder that the text does not show: the Cases() row with an empty folder name and a
  // public type also prints the file name alone.
  EXPECT_EQ(w->Type, tlf::Type::Private);
  EXPECT_EQ(bare.Message(), "alice does not have write access to /x/f.txt");

  base::Error rekey = NewRekeyPermissionError(team, Alice());
  ASSERT_TRUE(base::isType<RekeyPermissionError>(rekey));
  // Dir holds the whole canonical path, whereas Tlf in the access errors holds the bare folder
  // name.
  EXPECT_EQ(base::errorAs<RekeyPermissionError>(rekey)->Dir, "/oxbeam/public/alice,bob");
}

TEST(ErrorCatalogueTest, InnerErrorsKeepTheirDetail) {
  // Wrap gives the error a call trace, which a message may print or leave out; the two types below
  // differ in just that.
  base::Error wrapped = base::Wrap(base::NewError("root"));
  RekeyConflictError err(wrapped);
  // Ends at "root" although the inner error carries a trace: this type prints the inner message
  // alone.
  EXPECT_EQ(base::Error(err).Message(), "Conflict during a rekey, not retrying: root");
  EXPECT_EQ(err.Err, wrapped) << "the field keeps the very error";
  // "%+v" adds the call trace the inner error carries.
  std::string text = base::Error(NeedSelfRekeyError("a", wrapped)).Message();
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix; anything else gives npos.
  EXPECT_EQ(text.rfind("This device does not yet have read access to directory /oxbeam/private/a, log into Oxbeam "
                       "from one of your other devices to grant access: root", 0), 0u);
  // Cuts the text after the first "root", 4 being its length, and puts the trace back on. Equality
  // then proves that the trace, and nothing more, follows the message. It relies on "root" not
  // occurring earlier in the text.
  EXPECT_EQ(text, text.substr(0, text.find("root") + 4) + base::StackText(wrapped));
}

TEST(ErrorCatalogueTest, StatusForms) {
  // Hides the outer Case inside this test; these rows hold the expected status and take the
  // expected text from the error itself.
  struct Case {
    base::Error err;
    int code;
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const base::Error inner = base::NewError("no key");
  const Case cases[] = {
      {NoSuchUserError("carol"), 205, "NotFound", {}},
      // The bare folder name, not the path of the text.
      {NeedSelfRekeyError("alice,bob", inner), 2512, "SC_NEED_SELF_REKEY", {{"Tlf", "alice,bob"}}},
      {NeedOtherRekeyError("t1", inner), 2513, "SC_NEED_OTHER_REKEY", {{"Tlf", "t1"}}},
  };
  for (const Case& c : cases) {
    std::optional<oxbeam1::Status> status = libob::ExportErrorAsStatus(c.err);
    // A missing status ends the whole test, not just this row, because the lines below dereference
    // it.
    ASSERT_TRUE(status.has_value()) << c.name;
    // The cast lets the code compare with a plain number and print as one on failure.
    EXPECT_EQ(static_cast<int>(status->Code), c.code);
    EXPECT_EQ(status->Name, c.name);
    EXPECT_EQ(status->Desc, c.err.Message());
    // Copied into pairs so that the lists compare with ==, which also pins the order of the fields
    // and, for NotFound, that there are none.
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& kv : status->Fields) fields.emplace_back(kv.Key, kv.Value);
    EXPECT_EQ(fields, c.fields);
    // What the peer makes of the status carries the same text back.
    base::Error imported = libob::ImportStatusAsError(*status);
    // Only the text is compared here, because the type may change on the way back, as the checks
    // after the loop show.
    EXPECT_EQ(imported.Message(), c.err.Message());
  }
  // A missing user comes back as libob's general NotFoundError, so a peer can tell that something
  // was not found but not, by type, that it was a user.
  EXPECT_TRUE(base::isType<libob::NotFoundError>(libob::ImportStatusAsError(NoSuchUserError("x").ToStatus())));
  base::Error self = libob::ImportStatusAsError(NeedSelfRekeyError("alice,bob", base::NewError("e")).ToStatus());
  // The libob class shares its name with the libtarn one but is a separate type; inside this
  // namespace the unqualified name on the line above means libtarn's.
  ASSERT_TRUE(base::isType<libob::NeedSelfRekeyError>(self));
  EXPECT_EQ(base::errorAs<libob::NeedSelfRekeyError>(self)->Tlf, "alice,bob");
  base::Error other = libob::ImportStatusAsError(NeedOtherRekeyError("t1", base::NewError("e")).ToStatus());
  ASSERT_TRUE(base::isType<libob::NeedOtherRekeyError>(other));
  // The folder name survives the trip as a value of its own, so the receiver need not pick it out
  // of the text.
  EXPECT_EQ(base::errorAs<libob::NeedOtherRekeyError>(other)->Tlf, "t1");
}

}  // namespace
}  // namespace libtarn
