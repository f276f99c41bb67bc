// Opening the metadata journal, and the content layer: where each record and
// key bundle lives and how a stored record is read back and checked.
#include <charconv>
#include <optional>
#include <utility>

#include "base/fatal.h"
#include "base/time_format.h"
#include "ioutil/errors.h"
#include "ioutil/file_batch.h"
#include "ioutil/fs.h"
#include "ioutil/path.h"
#include "ioutil/write_file.h"
#include "jsonw/codec.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "logger/logger.h"
#include "tarncodec/helpers.h"

namespace libtarn {

namespace {

// Characters of an ID's text that name its paths.
constexpr size_t kIDPathChars = 34;

// Cuts an ID's text down to the part used in paths and refuses a shorter one, so the callers can
// split the result at a fixed place. A path therefore doesn't carry the whole ID; the reads
// compare the full ID with the one computed from the content.
base::Result<std::string> idPathText(const std::string& text) {
  if (text.size() < kIDPathChars) return base::NewError(base::Format("Invalid ID %q for a journal path", text));
  return text.substr(0, kIDPathChars);
}

// The bundles alone, to keep: whether they are new is each entry's to say.
std::shared_ptr<const ExtraMetadataV3> keptBundles(const ExtraMetadataV3& v3) {
  return std::make_shared<const ExtraMetadataV3>(v3.GetWriterKeyBundle(), v3.GetReaderKeyBundle(), false, false);
}

// The time is written with nanoseconds and in the layout that decodeMDInfo parses, so the two must
// change together. The version is stored as a number because a record's bytes can only be decoded
// once it is known.
std::string encodeMDInfo(base::Time timestamp, MetadataVer version) {
  jsonw::Object info;
  info["Timestamp"] = jsonw::Value(base::FormatTime(timestamp, base::kRFC3339Nano));
  info["Version"] = jsonw::Value(static_cast<int64_t>(version));
  return jsonw::Encode(jsonw::Value(std::make_shared<jsonw::Object>(std::move(info)))).value();
}

// Reads what encodeMDInfo wrote. Numbers are kept as text so that the version is parsed here as a
// 32-bit integer and nothing else: "3" passes, while "3.0" stops at the point and is refused, as
// is a number too large for the type. Missing fields and wrong types give the same error, which
// names the file.
base::Result<mdInfo> decodeMDInfo(const std::string& path, std::string_view text) {
  const auto invalid = [&path] { return base::NewError(base::Format("Invalid MD info in %s", path)); };
  TARN_ASSIGN_OR_RETURN(jsonw::Value value, jsonw::Parse(text, jsonw::Numbers::kAsText));
  const jsonw::Object* object = value.object();
  if (object == nullptr) return invalid();
  auto timestamp = object->find("Timestamp");
  auto version = object->find("Version");
  if (timestamp == object->end() || version == object->end()) return invalid();
  const std::string* timeText = timestamp->second.get<std::string>();
  const jsonw::NumberText* versionText = version->second.get<jsonw::NumberText>();
  if (timeText == nullptr || versionText == nullptr) return invalid();
  int32_t ver = 0;
  const std::string& v = versionText->text;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ver);
  if (ec != std::errc() || end != v.data() + v.size()) return invalid();
  TARN_ASSIGN_OR_RETURN(base::Time t, base::ParseTime(base::kRFC3339Nano, *timeText));
  return mdInfo{.Timestamp = t, .Version = static_cast<MetadataVer>(ver)};
}

}  // namespace

// A journal of pending local squashes may also hold revisions without a branch, so that pairing
// passes too. It holds in one direction only: a journal with no branch does not accept a revision
// marked as a pending local squash.
bool journalBranchMatches(const BranchID& journal, const BranchID& md) {
  return md == journal || (journal == PendingLocalSquashBranchID && md == NullBranchID);
}

ImmutableBareRootMetadata MakeImmutableBareRootMetadata(std::shared_ptr<MutableBareRootMetadata> md,
                                                        std::shared_ptr<ExtraMetadata> extra, tarnmd::ID mdID,
                                                        base::Time localTimestamp) {
  // An empty ID here is a mistake in the calling code and not a state of the disk, so it ends the
  // process instead of returning an error.
  if (mdID.empty()) base::Fatal("zero mdID passed to MakeImmutableBareRootMetadata");
  return ImmutableBareRootMetadata{std::move(md), std::move(extra), std::move(mdID), localTimestamp};
}

std::string mdJournalPath(const std::string& dir) { return dir + "/md_journal"; }

std::string mdJournal::mdsPath() const { return dir_ + "/mds"; }
std::string mdJournal::writerKeyBundlesV3Path() const { return dir_ + "/wkbv3"; }
std::string mdJournal::readerKeyBundlesV3Path() const { return dir_ + "/rkbv3"; }

// Splits the 34 characters into a first-level folder of 4 and a record folder of 30, which keeps
// the records from sharing one large folder. Code that walks the folders joins the two names again
// to get the ID's path text, so the split must stay the same in both.
base::Result<std::string> mdJournal::mdPath(const tarnmd::ID& id) const {
  TARN_ASSIGN_OR_RETURN(std::string text, idPathText(id.String()));
  return mdsPath() + "/" + text.substr(0, 4) + "/" + text.substr(4);
}

base::Result<std::string> mdJournal::mdDataPath(const tarnmd::ID& id) const {
  TARN_ASSIGN_OR_RETURN(std::string path, mdPath(id));
  return path + "/data";
}

base::Result<std::string> mdJournal::mdInfoPath(const tarnmd::ID& id) const {
  TARN_ASSIGN_OR_RETURN(std::string path, mdPath(id));
  return path + "/info.json";
}

// Bundles lie flat in their folder, one file each, named by the whole 34 characters without a
// split.
base::Result<std::string> mdJournal::writerKeyBundleV3Path(const TLFWriterKeyBundleID& id) const {
  TARN_ASSIGN_OR_RETURN(std::string text, idPathText(id.String()));
  return writerKeyBundlesV3Path() + "/" + text;
}

base::Result<std::string> mdJournal::readerKeyBundleV3Path(const TLFReaderKeyBundleID& id) const {
  TARN_ASSIGN_OR_RETURN(std::string text, idPathText(id.String()));
  return readerKeyBundlesV3Path() + "/" + text;
}

// The ordering layer comes first. A caller that removes the folders in this order and is cut short
// leaves records that no entry names, not entries whose records are gone.
std::vector<std::string> mdJournal::mdJournalDirs() const {
  return {mdJournalPath(dir_), mdsPath(), writerKeyBundlesV3Path(), readerKeyBundlesV3Path()};
}

// Reads nothing from the disk and leaves the branch ID at its initial value; init sets it from the
// stored revisions.
mdJournal::mdJournal(mdJournalDeps deps, const tlf::ID& tlfID, MetadataVer mdVer, std::string dir, mdIDJournal j,
                     std::shared_ptr<logger::Logger> log)
    : deps_(std::move(deps)),
      tlfID_(tlfID),
      mdVer_(mdVer),
      dir_(std::move(dir)),
      log_(std::move(log)),
      deferLog_(log_.CloneWithAddedDepth(1)),
      j_(std::move(j)) {}

// Opens the journal in a folder. The ordinary way reads the first and last revisions through every
// check and then clears what a cut rewrite left. The lenient way, for a journal that may be
// damaged, does neither: it checks only the user and key, so the branch ID has not been read from
// the stored revisions when it returns.
base::Result<std::unique_ptr<mdJournal>> makeMDJournal(const base::Context& ctx, mdJournalDeps deps,
                                                       const tlf::ID& tlfID, MetadataVer mdVer, std::string dir,
                                                       std::shared_ptr<logger::Logger> log, bool lenient) {
  // Must come before the ordering layer is opened: when a rewrite was cut between its two moves,
  // no layer is in place and the journal would look empty.
  TARN_RETURN_IF_ERROR(finishCutLayerSwap(ctx, dir, *log));
  TARN_ASSIGN_OR_RETURN(mdIDJournal j, makeMdIDJournal(deps.codec, mdJournalPath(dir), lenient));
  if (!lenient) {
    TARN_ASSIGN_OR_RETURN(std::unique_ptr<mdJournal> journal,
                          makeMDJournalWithIDJournal(ctx, std::move(deps), tlfID, mdVer, std::move(dir), std::move(j),
                                                     std::move(log)));
    // Runs only after the journal has opened and its two ends have been checked. If that fails,
    // the leftover layers and their records are still on disk.
    TARN_RETURN_IF_ERROR(journal->removeLeftoverLayers(ctx));
    return journal;
  }
  if (deps.uid.IsNil()) return base::NewError("Empty user");
  if (deps.key.IsNil()) return base::NewError("Empty verifying key");
  return std::unique_ptr<mdJournal>(
      new mdJournal(std::move(deps), tlfID, mdVer, std::move(dir), std::move(j), std::move(log)));
}

base::Result<std::unique_ptr<mdJournal>> makeMDJournalWithIDJournal(const base::Context& ctx, mdJournalDeps deps,
                                                                    const tlf::ID& tlfID, MetadataVer mdVer,
                                                                    std::string dir, mdIDJournal idJournal,
                                                                    std::shared_ptr<logger::Logger> log) {
  // Every stored record is checked against this user and key when it is read, so without them
  // nothing could be read back.
  if (deps.uid.IsNil()) return base::NewError("Empty user");
  if (deps.key.IsNil()) return base::NewError("Empty verifying key");
  std::unique_ptr<mdJournal> journal(
      new mdJournal(std::move(deps), tlfID, mdVer, std::move(dir), std::move(idJournal), std::move(log)));
  TARN_RETURN_IF_ERROR(journal->init(ctx));
  return journal;
}

// Works out the journal's branch from its two ends. Either both exist or neither does; an empty
// journal keeps the initial branch ID and is no error.
base::Error mdJournal::init(const base::Context& ctx) {
  // The branch is not verified in these two reads, because branchID_ is what they serve to find
  // out.
  TARN_ASSIGN_OR_RETURN(mdEarliest earliest, getEarliestWithExtra(ctx, false));
  TARN_ASSIGN_OR_RETURN(ImmutableBareRootMetadata latest, getLatest(ctx, false));
  const bool hasEarliest = earliest.md != nullptr;
  const bool hasLatest = !latest.empty();
  if (hasEarliest != hasLatest) {
    return base::NewError(base::Format("has earliest=%t != has latest=%t", hasEarliest, hasLatest));
  }
  if (hasEarliest) {
    const BranchID earliestBID = earliest.md->BID();
    const BranchID latestBID = latest.md->BID();
    // The ends must be on one branch, with a single exception: an earliest revision without a
    // branch may go with a latest one on the pending local squash branch. The reverse is refused.
    if (earliestBID != latestBID &&
        !(earliestBID == NullBranchID && latestBID == PendingLocalSquashBranchID)) {
      return base::NewError(base::Format("earliest.BID=%s != latest.BID=%s", earliestBID, latestBID));
    }
    log_->CDebugf(ctx, "Initializing with branch ID %s", latestBID);
    // The latest revision decides, so in the mixed case the journal is on the pending local squash
    // branch, and journalBranchMatches still lets its earlier revisions without a branch be read.
    branchID_ = latestBID;
  }
  return {};
}

base::Result<mdInfo> mdJournal::getMDInfo(const tarnmd::ID& id) const {
  TARN_ASSIGN_OR_RETURN(std::string path, mdInfoPath(id));
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, ioutil::ReadFile(path));
  return decodeMDInfo(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Rewrites the info file alone. The record's ID is computed from the metadata, so it stays the
// same, while a copy in the cache no longer matches the file's bytes and the next read goes
// through the full checks.
base::Error mdJournal::putMDInfo(const tarnmd::ID& id, base::Time timestamp, MetadataVer version) {
  TARN_ASSIGN_OR_RETURN(std::string dir, mdPath(id));
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(dir, 0700));
  TARN_ASSIGN_OR_RETURN(std::string path, mdInfoPath(id));
  return ioutil::WriteFile(path, base::AsBytes(encodeMDInfo(timestamp, version)), 0600);
}

// For callers that don't need the raw bytes of the bundles, which are dropped here.
base::Result<std::shared_ptr<ExtraMetadata>> mdJournal::getExtraMetadata(const TLFWriterKeyBundleID& wkbID,
                                                                         const TLFReaderKeyBundleID& rkbID,
                                                                         bool wkbNew, bool rkbNew) const {
  base::Bytes wkbBytes, rkbBytes;
  return readExtraMetadata(wkbID, rkbID, wkbNew, rkbNew, &wkbBytes, &rkbBytes);
}

// Reads both bundles and checks that each one hashes to the ID it was asked for by. The file bytes
// go back through the two pointers, so that readAndCheck can keep them to compare with later. The
// new flags are passed through, since the files don't hold them.
base::Result<std::shared_ptr<ExtraMetadata>> mdJournal::readExtraMetadata(const TLFWriterKeyBundleID& wkbID,
                                                                          const TLFReaderKeyBundleID& rkbID,
                                                                          bool wkbNew, bool rkbNew,
                                                                          base::Bytes* wkbBytes,
                                                                          base::Bytes* rkbBytes) const {
  // Bundles come in pairs: one ID without the other is an error. With neither, the result is a
  // null pointer and a success, and the output bytes are untouched.
  if (wkbID.IsNil() != rkbID.IsNil()) {
    return base::NewError(base::Format("wkbID is empty (%t) != rkbID is empty (%t)", wkbID.IsNil(), rkbID.IsNil()));
  }
  if (wkbID.IsNil()) return std::shared_ptr<ExtraMetadata>();
  TARN_ASSIGN_OR_RETURN(std::string wkbPath, writerKeyBundleV3Path(wkbID));
  TARN_ASSIGN_OR_RETURN(*wkbBytes, ioutil::ReadFile(wkbPath));
  TARN_ASSIGN_OR_RETURN(TLFWriterKeyBundleV3 wkb, DecodeTLFWriterKeyBundleV3(*deps_.codec, wkbBytes->span()));
  TARN_RETURN_IF_ERROR(checkWKBID(*deps_.crypto, wkbID, wkb));
  TARN_ASSIGN_OR_RETURN(std::string rkbPath, readerKeyBundleV3Path(rkbID));
  TARN_ASSIGN_OR_RETURN(*rkbBytes, ioutil::ReadFile(rkbPath));
  TLFReaderKeyBundleV3 rkb;
  TARN_RETURN_IF_ERROR(deps_.codec->Decode(rkbBytes->span(), &rkb));
  TARN_RETURN_IF_ERROR(checkRKBID(*deps_.crypto, rkbID, rkb));
  return std::shared_ptr<ExtraMetadata>(std::make_shared<ExtraMetadataV3>(std::move(wkb), std::move(rkb), wkbNew,
                                                                          rkbNew));
}

// Stores the bundles a put brought and returns whether the writer and reader bundles are new, in
// that order, for the caller to record in the entry. A put without bundles must not name any, and
// a put with them must name both.
base::Result<std::pair<bool, bool>> mdJournal::putExtraMetadata(const BareRootMetadata& md,
                                                                const ExtraMetadata* extra) {
  const TLFWriterKeyBundleID wkbID = md.GetTLFWriterKeyBundleID();
  const TLFReaderKeyBundleID rkbID = md.GetTLFReaderKeyBundleID();
  if (extra == nullptr) {
    // Nothing is stored for a record that names bundles it did not bring.
    if (!wkbID.IsNil()) return base::NewError(base::Format("unexpected non-nil wkbID %s", wkbID));
    if (!rkbID.IsNil()) return base::NewError(base::Format("unexpected non-nil rkbID %s", rkbID));
    return std::make_pair(false, false);
  }
  if (wkbID.IsNil()) return base::NewError("writer key bundle ID is empty");
  if (rkbID.IsNil()) return base::NewError("reader key bundle ID is empty");
  const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(extra);
  if (v3 == nullptr) return base::NewError("Invalid extra metadata");
  // That the bundles hash to these IDs the put's validity check, which
  // comes first, made sure.
  TARN_ASSIGN_OR_RETURN(std::string wkbPath, writerKeyBundleV3Path(wkbID));
  TARN_ASSIGN_OR_RETURN(std::string rkbPath, readerKeyBundleV3Path(rkbID));
  // A file that exists is left as it is, since its name is derived from the bundle's own content.
  // Several revisions can share one bundle, which is then written once.
  TARN_RETURN_IF_ERROR(tarncodec::SerializeToFileIfNotExist(*deps_.codec, v3->GetWriterKeyBundle(), wkbPath));
  TARN_RETURN_IF_ERROR(tarncodec::SerializeToFileIfNotExist(*deps_.codec, v3->GetReaderKeyBundle(), rkbPath));
  return std::make_pair(v3->wkbNew(), v3->rkbNew());
}

// Reads one record for an entry, from the cache when the files still hold the same bytes and
// through every check otherwise. Both files are read from disk either way, so a record that was
// changed or lost on disk is not hidden by the cache.
base::Result<mdAndExtra> mdJournal::getMDAndExtra(const base::Context& ctx, const mdIDJournalEntry& entry,
                                                  bool verifyBranchID) const {
  TARN_ASSIGN_OR_RETURN(std::string infoPath, mdInfoPath(entry.ID));
  TARN_ASSIGN_OR_RETURN(base::Bytes info, ioutil::ReadFile(infoPath));
  TARN_ASSIGN_OR_RETURN(std::string dataPath, mdDataPath(entry.ID));
  base::Result<base::Bytes> data = ioutil::ReadFile(dataPath);
  if (!data.ok()) {
    // The info file is checked first.
    TARN_RETURN_IF_ERROR(decodeMDInfo(infoPath, info.view()).error());
    return data.error();
  }
  TARN_ASSIGN_OR_RETURN(std::optional<mdAndExtra> cached, readCached(ctx, entry, info, *data));
  mdAndExtra md;
  if (cached) {
    md = std::move(*cached);
  } else {
    TARN_ASSIGN_OR_RETURN(md, readAndCheck(ctx, entry, infoPath, info, *data));
  }
  // Checked after either path and not kept with the cached record, because the journal's branch
  // can change while the record stays the same.
  if (verifyBranchID && !journalBranchMatches(branchID_, md.md->BID())) {
    return base::NewError(base::Format("Branch ID mismatch: expected %s, got %s", branchID_, md.md->BID()));
  }
  return md;
}

// Tries to serve a record without decoding it or checking its signatures again. An empty optional
// means a miss, for a changed byte as much as for an unreadable bundle, and sends the caller on to
// readAndCheck. An error is returned only when the repeated team check fails, and that one ends
// the read.
base::Result<std::optional<mdAndExtra>> mdJournal::readCached(const base::Context& ctx, const mdIDJournalEntry& entry,
                                                              const base::Bytes& info, const base::Bytes& data) const {
  std::shared_ptr<const mdStoredRecord> stored = records_.find(entry.ID);
  if (stored == nullptr || stored->info != info || stored->data != data) return std::optional<mdAndExtra>();
  std::shared_ptr<ExtraMetadata> extra;
  if (stored->extra != nullptr) {
    // Bundles that do not read as they were are checked again, and fail there.
    base::Result<std::string> wkbPath = writerKeyBundleV3Path(stored->md->GetTLFWriterKeyBundleID());
    base::Result<std::string> rkbPath = readerKeyBundleV3Path(stored->md->GetTLFReaderKeyBundleID());
    if (!wkbPath.ok() || !rkbPath.ok()) return std::optional<mdAndExtra>();
    base::Result<base::Bytes> wkb = ioutil::ReadFile(*wkbPath);
    if (!wkb.ok() || *wkb != stored->wkb) return std::optional<mdAndExtra>();
    base::Result<base::Bytes> rkb = ioutil::ReadFile(*rkbPath);
    if (!rkb.ok() || *rkb != stored->rkb) return std::optional<mdAndExtra>();
    // The kept bundles carry false for both flags, so the flags of this entry are set on a new
    // object. Two entries can name the same bundles and differ in whether they were new.
    extra = std::make_shared<ExtraMetadataV3>(stored->extra->GetWriterKeyBundle(), stored->extra->GetReaderKeyBundle(),
                                              entry.WKBNew, entry.RKBNew);
  }
  // The caller gets a copy it may change; handing out the kept object would let such a change show
  // up in later reads.
  std::shared_ptr<MutableBareRootMetadata> md = CopyBareRootMetadata(*stored->md);
  if (md == nullptr) return std::optional<mdAndExtra>();
  // A team's members may change since: that check is made again.
  if (md->TlfID().Type() == tlf::Type::SingleTeam) {
    TARN_RETURN_IF_ERROR(
        md->IsValidAndSigned(ctx, *deps_.codec, *deps_.crypto, *deps_.teamMemChecker, extra.get(), deps_.key));
  }
  return std::optional<mdAndExtra>(mdAndExtra{std::move(md), std::move(extra), stored->timestamp});
}

// Decodes a record and makes every check, then keeps it for readCached. The info file comes first
// because its version selects the decoding. The signature check comes last, as it needs the
// bundles that the decoded metadata names.
base::Result<mdAndExtra> mdJournal::readAndCheck(const base::Context& ctx, const mdIDJournalEntry& entry,
                                                 const std::string& infoPath, const base::Bytes& info,
                                                 const base::Bytes& data) const {
  ++checkedReads_;
  TARN_ASSIGN_OR_RETURN(mdInfo parsed, decodeMDInfo(infoPath, info.view()));
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<MutableBareRootMetadata> decoded,
                        DecodeRootMetadata(*deps_.codec, tlfID_, parsed.Version, mdVer_, data));
  std::shared_ptr<MutableBareRootMetadata> md = std::move(decoded);
  // Computed from the decoded metadata and compared with the entry's ID, so a record whose content
  // is another one's is refused even if it decodes well.
  TARN_ASSIGN_OR_RETURN(tarnmd::ID mdID, MakeMdID(*deps_.codec, *md));
  if (mdID != entry.ID) {
    return base::NewError(base::Format("Metadata ID mismatch: expected %s, got %s", entry.ID, mdID));
  }
  TARN_RETURN_IF_ERROR(md->IsLastModifiedBy(deps_.uid, deps_.key));
  mdStoredRecord stored{.info = info, .data = data};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<ExtraMetadata> extra,
                        readExtraMetadata(md->GetTLFWriterKeyBundleID(), md->GetTLFReaderKeyBundleID(), entry.WKBNew,
                                          entry.RKBNew, &stored.wkb, &stored.rkb));
  TARN_RETURN_IF_ERROR(
      md->IsValidAndSigned(ctx, *deps_.codec, *deps_.crypto, *deps_.teamMemChecker, extra.get(), deps_.key));
  // Copied before the metadata is moved out to the caller, so the kept one is independent of it.
  stored.md = CopyBareRootMetadata(*md);
  if (extra != nullptr) {
    const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(extra.get());
    if (v3 != nullptr) stored.extra = keptBundles(*v3);
  }
  stored.timestamp = parsed.Timestamp;
  // Kept only when complete. If the copy failed, or there is extra metadata of a kind that can't
  // be kept, the read still succeeds and the next one makes the checks again.
  if (stored.md != nullptr && (extra == nullptr) == (stored.extra == nullptr)) records_.put(entry.ID, std::move(stored));
  return mdAndExtra{std::move(md), std::move(extra), parsed.Timestamp};
}

namespace {

// Whether a record's folder holds the record whose bytes are `data` whole:
// those bytes and an info file that reads. A cut write may have left less.
base::Result<bool> holdsRecord(const std::string& dataPath, const std::string& infoPath, const base::Bytes& data) {
  base::Result<base::Bytes> stored = ioutil::ReadFile(dataPath);
  if (!stored.ok() && ioutil::IsNotExist(stored.error())) return false;
  // A missing file just means the record must be written; another read failure is passed on and
  // stops the put.
  TARN_RETURN_IF_ERROR(stored.error());
  if (*stored != data) return false;
  base::Result<base::Bytes> info = ioutil::ReadFile(infoPath);
  if (!info.ok() && ioutil::IsNotExist(info.error())) return false;
  TARN_RETURN_IF_ERROR(info.error());
  // An info file that doesn't decode counts as not holding the record, so the put writes both
  // files anew instead of failing.
  return decodeMDInfo(infoPath, info->view()).ok();
}

}  // namespace

// Writes a record without keeping it in memory: what writeMD returns for the cache is dropped, and
// the first read makes the full checks.
base::Result<tarnmd::ID> mdJournal::putMD(const BareRootMetadata& md) {
  TARN_ASSIGN_OR_RETURN(mdWritten written, writeMD(md));
  return written.id;
}

// Writes the record's files, if they are not there whole already, and returns its ID. It adds no
// entry, so the record is not part of the journal until the caller appends one. The returned
// record is set only when files were written here; for one already stored it stays empty, because
// the info file then holds an earlier timestamp that was not kept here.
base::Result<mdJournal::mdWritten> mdJournal::writeMD(const BareRootMetadata& md) {
  TARN_RETURN_IF_ERROR(md.IsLastModifiedBy(deps_.uid, deps_.key));
  TARN_ASSIGN_OR_RETURN(tarnmd::ID id, MakeMdID(*deps_.codec, md));
  TARN_ASSIGN_OR_RETURN(std::string dataPath, mdDataPath(id));
  TARN_ASSIGN_OR_RETURN(std::string dir, mdPath(id));
  TARN_ASSIGN_OR_RETURN(std::string infoPath, mdInfoPath(id));
  // A new record's folder is new, and its first level as often as not. A
  // folder made here holds no record; one there already may.
  TARN_ASSIGN_OR_RETURN(bool made, ioutil::MkdirWithParent(dir, 0700));
  TARN_ASSIGN_OR_RETURN(base::Bytes data, deps_.codec->Encode(md.CodecValue()));
  if (!made) {
    TARN_ASSIGN_OR_RETURN(bool stored, holdsRecord(dataPath, infoPath, data));
    if (stored) return mdWritten{.id = id};  // The first local timestamp stays.
  }
  // One reading of the clock serves both the info file and the returned record, so a later read
  // from the cache gives the timestamp that was written.
  const base::Time now = deps_.clock->Now();
  base::Bytes info = base::AsBytes(encodeMDInfo(now, md.Version()));
  // Declared after the two buffers, since the borrowed additions point into them instead of
  // holding their own bytes.
  ioutil::FileBatch files;
  if (made) {
    // Nothing reads a record before an entry names it, a failed put takes
    // back what it wrote, and a restart after a crash removes the records
    // no entry names: in a folder made here both files go in place.
    files.AddFreshBorrowed(dataPath, data.span(), 0600);
    files.AddFreshBorrowed(infoPath, info.span(), 0600, ioutil::FileBatch::Errors::kFile);
  } else {
    // Whatever was there is replaced whole, the data first.
    files.AddNew(dataPath, data, 0600);
    files.AddNew(infoPath, info, 0600, ioutil::FileBatch::Errors::kFile);
  }
  // Must finish before the next line moves the buffers away, as the batch may still refer to their
  // bytes.
  TARN_RETURN_IF_ERROR(files.Commit());
  return mdWritten{.id = id, .record = mdStoredRecord{.info = std::move(info), .data = std::move(data), .timestamp = now}};
}

namespace {

// The bytes of a bundle whose ID the put checked, encoded only when `kept`
// holds those of another: an ID is the hash of its bundle's bytes.
template <typename ID, typename Bundle>
base::Result<base::Bytes> keptBundleBytes(const tarncodec::Codec& codec, std::optional<std::pair<ID, base::Bytes>>& kept,
                                          const ID& id, const Bundle& bundle) {
  // Revisions in a row often name the same bundles, and then the bytes of the last put are reused.
  // With another ID the old pair is dropped before encoding, so a failed encoding leaves nothing
  // kept instead of bytes under the wrong ID.
  if (!kept || !(kept->first == id)) {
    kept.reset();
    TARN_ASSIGN_OR_RETURN(base::Bytes bytes, codec.Encode(bundle));
    kept.emplace(id, std::move(bytes));
  }
  return kept->second;
}

}  // namespace

// Puts a record just written into the cache, so that its first read can be a comparison of bytes
// instead of a decoding with signature checks. Returns the copy that the cache shares, or null
// when the record could not be kept. Null is no failure of the put, only a slower read later.
std::shared_ptr<const MutableBareRootMetadata> mdJournal::keepWritten(const tarnmd::ID& id, mdStoredRecord written,
                                                                      const BareRootMetadata& md,
                                                                      const ExtraMetadata* extra) {
  const auto* mutableMD = dynamic_cast<const MutableBareRootMetadata*>(&md);
  if (mutableMD == nullptr) return nullptr;
  std::shared_ptr<const MutableBareRootMetadata> copy = CopyBareRootMetadata(*mutableMD);
  if (copy == nullptr) return nullptr;
  // The cache and the caller share this one copy, which is const so that neither can change it
  // under the other.
  written.md = copy;
  if (extra != nullptr) {
    const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(extra);
    if (v3 == nullptr) return nullptr;
    // The bytes the bundles' files hold when this put wrote them; a file
    // that was there already and says otherwise is checked at the read.
    base::Result<base::Bytes> wkb =
        keptBundleBytes(*deps_.codec, keptWKB_, md.GetTLFWriterKeyBundleID(), v3->GetWriterKeyBundle());
    base::Result<base::Bytes> rkb =
        keptBundleBytes(*deps_.codec, keptRKB_, md.GetTLFReaderKeyBundleID(), v3->GetReaderKeyBundle());
    // A bundle that fails to encode only means that nothing is cached: the record is already on
    // disk and can be read from there.
    if (!wkb.ok() || !rkb.ok()) return nullptr;
    written.wkb = std::move(wkb).value();
    written.rkb = std::move(rkb).value();
    written.extra = keptBundles(*v3);
  }
  records_.put(id, std::move(written));
  return copy;
}

// Removes a record's files and folder, and its first-level folder if that is empty then. The entry
// is not touched, and neither are the bundles, which other records may name.
base::Error mdJournal::removeMD(const tarnmd::ID& id) {
  // Dropped from memory before anything on disk goes, so a removal that fails halfway leaves no
  // cached copy of a record that is partly gone.
  records_.drop(id);
  TARN_ASSIGN_OR_RETURN(std::string path, mdPath(id));
  // The record's two files by name, which spares listing its folder with
  // the journal's lock held; what a cut write left beside them goes with a
  // walk of the folder.
  TARN_ASSIGN_OR_RETURN(std::string infoPath, mdInfoPath(id));
  TARN_ASSIGN_OR_RETURN(std::string dataPath, mdDataPath(id));
  for (const std::string& file : {infoPath, dataPath}) {
    base::Error err = ioutil::Remove(file);
    // A file that is already gone is fine, so a removal cut short earlier can be finished by a
    // second one.
    if (err && !ioutil::IsNotExist(err)) return err;
  }
  base::Error err = ioutil::RemoveDir(path);
  // The plain removal works only on an empty folder. "Exists" here means that something else is
  // still in it, and only then is the folder walked.
  if (err && ioutil::IsExist(err)) err = ioutil::RemoveAll(path);
  if (err && !ioutil::IsNotExist(err)) return err;
  // The first level may hold other records.
  err = ioutil::RemoveDir(ioutil::Dir(path));
  if (err && !ioutil::IsExist(err)) return err;
  return {};
}

// An empty journal gives a result with null metadata and no error, which is how init tells that
// there is no earliest revision. Unlike getLatest, this read doesn't look at readLimit_.
base::Result<mdEarliest> mdJournal::getEarliestWithExtra(const base::Context& ctx, bool verifyBranchID) const {
  TARN_ASSIGN_OR_RETURN(mdIDJournalEntryLookup entry, j_.getEarliestEntry());
  if (!entry.exists) return mdEarliest{};
  TARN_ASSIGN_OR_RETURN(mdAndExtra md, getMDAndExtra(ctx, entry.entry, verifyBranchID));
  return mdEarliest{entry.entry.ID, std::move(md.md), std::move(md.extra), md.timestamp};
}

// Joins the record with its entry's ID, which the files themselves don't hold.
base::Result<ImmutableBareRootMetadata> mdJournal::readImmutable(const base::Context& ctx,
                                                                 const mdIDJournalEntry& entry,
                                                                 bool verifyBranchID) const {
  TARN_ASSIGN_OR_RETURN(mdAndExtra md, getMDAndExtra(ctx, entry, verifyBranchID));
  return MakeImmutableBareRootMetadata(std::move(md.md), std::move(md.extra), entry.ID, md.timestamp);
}

// Returns the head as readers may see it. While readLimit_ is set, revisions from it on are
// hidden, and the one just before it stands in as the latest. With a limit of 10 and revisions 5
// to 12, the result is revision 9; with revisions 5 to 8 the limit changes nothing and it is 8.
base::Result<ImmutableBareRootMetadata> mdJournal::getLatest(const base::Context& ctx, bool verifyBranchID) const {
  TARN_ASSIGN_OR_RETURN(mdIDJournalEntryLookup entry, j_.getLatestEntry());
  if (!entry.exists) return ImmutableBareRootMetadata{};
  // Zero means no limit, which spares the two extra reads of the range.
  if (tarnmd::Number(readLimit_) != 0) {
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, j_.readEarliestRevision());
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, j_.readLatestRevision());
    if (latest >= readLimit_) {
      const tarnmd::Revision seen{tarnmd::Number(readLimit_) - 1};
      // The limit hides the whole journal, for instance a limit of 5 with 5 as the earliest
      // revision: the result is the same empty value as for a journal without entries.
      if (seen < earliest) return ImmutableBareRootMetadata{};
      TARN_ASSIGN_OR_RETURN(entry.entry, j_.readJournalEntry(seen));
    }
  }
  return readImmutable(ctx, entry.entry, verifyBranchID);
}

}  // namespace libtarn
