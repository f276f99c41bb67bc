#include "libtarn/storage/block_disk_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/format.h"
#include "ioutil/errors.h"
#include "ioutil/file_batch.h"
#include "ioutil/fs.h"
#include "ioutil/path.h"
#include "ioutil/replace_file.h"
#include "ioutil/write_file.h"
#include "libtarn/errors/block_errors.h"
#include "tarncodec/helpers.h"

namespace libtarn {
namespace {

// The two levels of a block directory take the first 34 characters of the ID.
constexpr size_t kFirstLevel = 4;
constexpr size_t kBlockDirChars = 34;

base::Result<std::string> fileIn(const base::Result<std::string>& block_dir, const char* name) {
  TARN_RETURN_IF_ERROR(block_dir.error());
  return *block_dir + "/" + name;
}

// Makes the block's directory; true when this call made it, so that it
// holds nothing yet. The first level goes with the last block in it, so it
// is made first, not found missing by a probe that fails.
base::Result<bool> makeNewDir(const std::string& dir) {
  const std::string first_level = ioutil::Dir(dir);
  if (::mkdir(first_level.c_str(), 0700) != 0 && errno != EEXIST) {
    TARN_RETURN_IF_ERROR(ioutil::MkdirAll(first_level, 0700));
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  // Made by someone else meanwhile, or not a directory: MkdirAll tells.
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(dir, 0700));
  return false;
}

}  // namespace

base::Error validateBlockPut(bool isRegularPut, const tarnblock::ID& id, const tarnblock::Context& context,
                             std::span<const uint8_t> buf) {
  TARN_RETURN_IF_ERROR(validateBlockPutContext(isRegularPut, id, context));
  return tarnblock::VerifyID(buf, id);
}

base::Error validateBlockPutContext(bool isRegularPut, const tarnblock::ID& id, const tarnblock::Context& context) {
  if (context.GetCreator().IsNil()) return base::Errorf("Can't Put() a block %v with an empty UID", id.String());
  if (context.GetCreator() != context.GetWriter()) {
    return base::Errorf("Can't Put() a block with creator=%s != writer=%s", context.GetCreator().String(),
                        context.GetWriter().String());
  }
  if (isRegularPut && !context.GetRefNonce().IsZero()) {
    return base::NewError("can't Put() a block with a non-zero refnonce");
  }
  return {};
}

base::Result<std::string> blockDiskStore::blockPath(const tarnblock::ID& id) const {
  const std::string text = id.String();
  if (text.size() < kBlockDirChars) return base::Errorf("block ID %q is too short to name a block directory", text);
  return dir_ + "/" + text.substr(0, kFirstLevel) + "/" + text.substr(kFirstLevel, kBlockDirChars - kFirstLevel);
}

base::Result<std::string> blockDiskStore::dataPath(const tarnblock::ID& id) const {
  return fileIn(blockPath(id), "data");
}
base::Result<std::string> blockDiskStore::idPath(const tarnblock::ID& id) const { return fileIn(blockPath(id), "id"); }
base::Result<std::string> blockDiskStore::keyServerHalfPath(const tarnblock::ID& id) const {
  return fileIn(blockPath(id), "ksh");
}
base::Result<std::string> blockDiskStore::infoPath(const tarnblock::ID& id) const {
  return fileIn(blockPath(id), "refs");
}

base::Error blockDiskStore::makeDir(const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(std::string dir, blockPath(id));
  writtenAhead_->forget(id);
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(dir, 0700));
  // A block's directory is made again for every reference it gets; an "id"
  // file that already says the right thing costs no second flush.
  const std::string text = id.String();
  base::Result<base::Bytes> existing = ioutil::ReadFile(dir + "/id");
  if (existing.ok() && existing->view() == text) return {};
  return ioutil::WriteFile(dir + "/id", base::AsBytes(text), 0600);
}

base::Result<blockJournalInfo> blockDiskStore::getInfo(const tarnblock::ID& id) const {
  bool stored = false;
  return readInfo(id, stored);
}

base::Result<blockJournalInfo> blockDiskStore::readInfo(const tarnblock::ID& id, bool& stored) const {
  TARN_ASSIGN_OR_RETURN(std::string path, infoPath(id));
  blockJournalInfo info;
  // Every put asks first, and a new block has none yet.
  TARN_ASSIGN_OR_RETURN(std::optional<base::Bytes> bytes, ioutil::ReadFileIfExists(path));
  stored = bytes.has_value();
  if (bytes) TARN_RETURN_IF_ERROR(codec_->Decode(*bytes, &info));
  if (info.Refs.is_null()) info.Refs.SetPresent();
  return info;
}

base::Error blockDiskStore::putInfo(const tarnblock::ID& id, const blockJournalInfo& info) {
  TARN_ASSIGN_OR_RETURN(std::string path, infoPath(id));
  writtenAhead_->forget(id);
  return tarncodec::SerializeToFile(*codec_, info, path);
}

base::Result<blockJournalInfo> blockDiskStore::withRefs(blockJournalInfo info,
                                                        const std::vector<tarnblock::Context>& contexts,
                                                        blockRefStatus status, const std::string& tag) {
  if (!info.Refs.empty()) {
    for (const tarnblock::Context& context : contexts) TARN_RETURN_IF_ERROR(info.Refs.lookupRef(context).error());
  }
  for (const tarnblock::Context& context : contexts) TARN_RETURN_IF_ERROR(info.Refs.storeRef(context, status, tag));
  return info;
}

base::Error blockDiskStore::addRefs(const tarnblock::ID& id, const std::vector<tarnblock::Context>& contexts,
                                    blockRefStatus status, const std::string& tag) {
  TARN_ASSIGN_OR_RETURN(blockJournalInfo stored, getInfo(id));
  TARN_ASSIGN_OR_RETURN(blockJournalInfo info, withRefs(std::move(stored), contexts, status, tag));
  return putInfo(id, info);
}

base::Result<blockData> blockDiskStore::getData(const tarnblock::ID& id) const {
  TARN_ASSIGN_OR_RETURN(blockData out, readData(id));
  TARN_RETURN_IF_ERROR(tarnblock::VerifyID(out.buf, id));
  return out;
}

base::Result<blockData> blockDiskStore::readData(const tarnblock::ID& id) const {
  TARN_ASSIGN_OR_RETURN(std::string data_path, dataPath(id));
  TARN_ASSIGN_OR_RETURN(std::string ksh_path, keyServerHalfPath(id));
  base::Result<base::Bytes> data = ioutil::ReadFile(data_path);
  if (!data.ok() && ioutil::IsNotExist(data.error())) return base::Error(blockNonExistentError(id));
  TARN_RETURN_IF_ERROR(data.error());
  base::Result<base::Bytes> ksh = ioutil::ReadFile(ksh_path);
  if (!ksh.ok() && ioutil::IsNotExist(ksh.error())) return base::Error(blockNonExistentError(id));
  TARN_RETURN_IF_ERROR(ksh.error());

  blockData out{std::move(data).value(), {}};
  TARN_RETURN_IF_ERROR(out.serverHalf.UnmarshalBinary(ksh->span()));
  return out;
}

base::Result<blockData> blockDiskStore::getDataWithContext(const tarnblock::ID& id,
                                                           const tarnblock::Context& context) const {
  TARN_ASSIGN_OR_RETURN(bool held, hasContext(id, context));
  if (!held) return base::Error(blockNonExistentError(id));
  return getData(id);
}

base::Result<blockData> blockDiskStore::getReferencedData(const tarnblock::ID& id) const {
  TARN_ASSIGN_OR_RETURN(bool referenced, hasAnyRef(id));
  if (!referenced) return base::Error(blockNonExistentError(id));
  return getData(id);
}

base::Result<bool> blockDiskStore::hasAnyRef(const tarnblock::ID& id) const {
  TARN_ASSIGN_OR_RETURN(blockJournalInfo info, getInfo(id));
  return !info.Refs.empty();
}

base::Result<bool> blockDiskStore::hasNonArchivedRef(const tarnblock::ID& id) const {
  TARN_ASSIGN_OR_RETURN(blockJournalInfo info, getInfo(id));
  return info.Refs.hasNonArchivedRef();
}

base::Result<bool> blockDiskStore::hasContext(const tarnblock::ID& id, const tarnblock::Context& context) const {
  TARN_ASSIGN_OR_RETURN(blockJournalInfo info, getInfo(id));
  return info.Refs.lookupRef(context);
}

base::Result<bool> blockDiskStore::hasData(const tarnblock::ID& id) const {
  TARN_ASSIGN_OR_RETURN(std::string path, dataPath(id));
  base::Result<ioutil::FileInfo> info = ioutil::Stat(path);
  if (!info.ok() && ioutil::IsNotExist(info.error())) return false;
  TARN_RETURN_IF_ERROR(info.error());
  return true;
}

base::Result<int64_t> blockDiskStore::getDataSize(const tarnblock::ID& id) const {
  TARN_ASSIGN_OR_RETURN(std::string path, dataPath(id));
  base::Result<ioutil::FileInfo> info = ioutil::Stat(path);
  if (!info.ok() && ioutil::IsNotExist(info.error())) return int64_t{0};
  TARN_RETURN_IF_ERROR(info.error());
  return info->size;
}

base::Result<bool> blockDiskStore::isUnflushed(const tarnblock::ID& id) const {
  TARN_ASSIGN_OR_RETURN(bool stored, hasData(id));
  if (!stored) return false;
  TARN_ASSIGN_OR_RETURN(blockJournalInfo info, getInfo(id));
  return !info.Flushed;
}

base::Result<std::map<tarnblock::ID, blockRefMap>> blockDiskStore::getAllRefsForTest() const {
  std::map<tarnblock::ID, blockRefMap> refs;
  base::Result<std::vector<ioutil::FileInfo>> firsts = ioutil::ReadDir(dir_);
  if (!firsts.ok() && ioutil::IsNotExist(firsts.error())) return refs;
  TARN_RETURN_IF_ERROR(firsts.error());
  for (const ioutil::FileInfo& first : *firsts) {
    if (!first.IsDir()) return base::Errorf("Unexpected non-dir %q", first.name);
    TARN_ASSIGN_OR_RETURN(std::vector<ioutil::FileInfo> seconds, ioutil::ReadDir(dir_ + "/" + first.name));
    for (const ioutil::FileInfo& second : seconds) {
      if (!second.IsDir()) return base::Errorf("Unexpected non-dir %q", second.name);
      const std::string block_dir = dir_ + "/" + first.name + "/" + second.name;
      TARN_ASSIGN_OR_RETURN(base::Bytes text, ioutil::ReadFile(block_dir + "/id"));
      base::Result<tarnblock::ID> id = tarnblock::IDFromString(text.view());
      if (!id.ok()) return base::Wrap(id.error());
      const std::string prefix = first.name + second.name;
      const std::string id_text = id->String();
      if (id_text.compare(0, prefix.size(), prefix) != 0) {
        return base::Errorf("%q unexpectedly not a prefix of %q", prefix, id_text);
      }
      TARN_ASSIGN_OR_RETURN(blockJournalInfo info, getInfo(*id));
      if (!info.Refs.empty()) refs.emplace(*id, std::move(info.Refs));
    }
  }
  return refs;
}

base::Result<bool> blockDiskStore::put(bool isRegularPut, const tarnblock::ID& id, const tarnblock::Context& context,
                                       std::span<const uint8_t> buf,
                                       const tarncrypto::BlockCryptKeyServerHalf& serverHalf, const std::string& tag,
                                       ioutil::FileBatch* batch) {
  TARN_RETURN_IF_ERROR(validateBlockPut(isRegularPut, id, context, buf));
  return putValidated(isRegularPut, id, context, buf, serverHalf, tag, batch);
}

base::Result<bool> blockDiskStore::putValidated(bool isRegularPut, const tarnblock::ID& id,
                                                const tarnblock::Context& context, std::span<const uint8_t> buf,
                                                const tarncrypto::BlockCryptKeyServerHalf& serverHalf,
                                                const std::string& tag, ioutil::FileBatch* batch,
                                                bool dataWritten) {
  // Data that this store wrote ahead for the put, with nothing touching
  // the block since, lies whole in a directory that holds no record: the
  // put reads neither. Any other put of the block finds it no more.
  const bool ahead = writtenAhead_->take(id) && dataWritten;
  // Else the record is read once: it tells whether the block is held and
  // takes the new reference.
  bool recorded = false;
  blockJournalInfo held;
  held.Refs.SetPresent();
  if (!ahead) {
    TARN_ASSIGN_OR_RETURN(held, readInfo(id, recorded));
  }
  base::Result<blockData> stored =
      held.Refs.empty() ? base::Result<blockData>(base::Error(blockNonExistentError(id))) : getData(id);
  const bool is_new = !stored.ok() && base::isType<blockNonExistentError>(stored.error());
  if (!stored.ok() && !is_new) return stored.error();
  if (!is_new && isRegularPut && stored->serverHalf != serverHalf) {
    return base::Errorf("key server half mismatch: expected %s, got %s", stored->serverHalf.String(),
                        serverHalf.String());
  }

  TARN_ASSIGN_OR_RETURN(blockJournalInfo info,
                        withRefs(std::move(held), {context}, blockRefStatus::liveBlockRef, tag));
  // Data written anew waits for a flush of its own, whatever an earlier put
  // of the block reached.
  if (is_new) info.Flushed = false;
  TARN_ASSIGN_OR_RETURN(std::string dir, blockPath(id));
  if (is_new && dataWritten && !ahead) {
    // A journal that empties clears its store between the puts, and the
    // data written ahead of a put that waited for its batch goes with it:
    // then this put writes it.
    TARN_ASSIGN_OR_RETURN(int64_t size, getDataSize(id));
    if (size == 0 || size != static_cast<int64_t>(buf.size())) dataWritten = false;
  }
  // writeNewData made the directory for this put, and the data still in it
  // (or the record naming it) keeps it: it holds the data alone.
  bool made = dataWritten;
  if (!made) {
    TARN_ASSIGN_OR_RETURN(made, makeNewDir(dir));
  }
  ioutil::FileBatch own;
  ioutil::FileBatch& files = batch != nullptr ? *batch : own;
  // A new block's four files are flushed together. A crash may keep any of
  // them: references without the data still read as an absent block, which a
  // put again writes whole. In a directory this put made nothing reads the
  // bytes before the record names them, so they are written in place.
  if (is_new) {
    const auto add = [&files, made](std::string path, base::Bytes data) {
      if (made) return files.AddFresh(std::move(path), std::move(data), 0600, ioutil::FileBatch::Errors::kFile);
      files.Add(std::move(path), std::move(data), 0600, ioutil::FileBatch::Errors::kFile);
    };
    add(dir + "/id", base::AsBytes(id.String()));
    // The block's bytes go from the caller's buffer, which outlives the
    // commit, rather than from a copy.
    if (!dataWritten && made) {
      files.AddFreshBorrowed(dir + "/data", buf, 0600, ioutil::FileBatch::Errors::kFile);
    } else if (!dataWritten) {
      files.AddBorrowed(dir + "/data", buf, 0600, ioutil::FileBatch::Errors::kFile);
    }
    add(dir + "/ksh", std::span<const uint8_t>(serverHalf.span()));
  }
  TARN_RETURN_IF_ERROR(addInfo(dir, info, files, recorded));
  if (batch == nullptr) TARN_RETURN_IF_ERROR(own.Commit());
  return is_new;
}

base::Result<bool> blockDiskStore::writeNewData(const tarnblock::ID& id, std::span<const uint8_t> buf) const {
  TARN_ASSIGN_OR_RETURN(std::string dir, blockPath(id));
  TARN_ASSIGN_OR_RETURN(bool made, makeNewDir(dir));
  if (!made) return false;
  const std::string path = dir + "/data";
  // Written in place, as a batch writes a new block's data, and flushed
  // before any record can name it.
  const auto write = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(ioutil::Replacement file,
                          ioutil::Replacement::BeginAt(path, path, 0600, ioutil::Perm::kUmask));
    TARN_RETURN_IF_ERROR(file.Write(buf));
    return file.Keep();
  };
  if (base::Error err = write()) return base::Wrap(err, base::Format("failed to write file %q", path));
  writtenAhead_->add(id);
  return true;
}

base::Error blockDiskStore::addReference(const tarnblock::ID& id, const tarnblock::Context& context,
                                         const std::string& tag) {
  TARN_RETURN_IF_ERROR(makeDir(id));
  return addRefs(id, {context}, blockRefStatus::liveBlockRef, tag);
}

base::Error blockDiskStore::archiveReferences(const tarnblock::ContextMap& contexts, const std::string& tag) {
  for (const auto& [id, block_contexts] : contexts) {
    TARN_RETURN_IF_ERROR(makeDir(id));
    TARN_RETURN_IF_ERROR(addRefs(id, block_contexts, blockRefStatus::archivedBlockRef, tag));
  }
  return {};
}

base::Error blockDiskStore::markFlushed(const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(blockJournalInfo info, getInfo(id));
  info.Flushed = true;
  return putInfo(id, info);
}

base::Result<int> blockDiskStore::removeReferences(const tarnblock::ID& id,
                                                   const std::vector<tarnblock::Context>& contexts,
                                                   const std::string& tag) {
  base::Result<droppedRefs> dropped = dropRefs(id, contexts, tag, false, nullptr);
  if (!dropped.ok()) return {0, dropped.error()};
  return dropped->live;
}

base::Result<droppedRefs> blockDiskStore::markFlushedAndRemoveReferences(
    const tarnblock::ID& id, const std::vector<tarnblock::Context>& contexts, const std::string& tag,
    ioutil::FileBatch* batch, std::optional<int64_t> dataSize) {
  return dropRefs(id, contexts, tag, true, batch, dataSize);
}

base::Result<droppedRefs> blockDiskStore::dropRefs(const tarnblock::ID& id,
                                                   const std::vector<tarnblock::Context>& contexts,
                                                   const std::string& tag, bool flushed, ioutil::FileBatch* batch,
                                                   std::optional<int64_t> dataSize) {
  bool stored = false;
  base::Result<blockJournalInfo> info = readInfo(id, stored);
  if (!info.ok()) return {droppedRefs{}, info.error()};
  droppedRefs out;
  const bool newly_flushed = flushed && !info->Flushed;
  if (newly_flushed && dataSize) {
    out.newlyFlushedBytes = *dataSize;
  } else if (newly_flushed) {
    base::Result<int64_t> size = getDataSize(id);
    if (!size.ok()) return {droppedRefs{}, size.error()};
    out.newlyFlushedBytes = *size;
  }
  if (flushed) info->Flushed = true;
  if (info->Refs.empty()) {
    if (base::Error err = newly_flushed ? putInfoInto(id, *info, batch, stored) : base::Error()) return {droppedRefs{}, err};
    return out;
  }
  // Dropping only removes references: a record of the same size and mark
  // says what the file says, and is not written again.
  const size_t held = info->Refs.size();
  for (const tarnblock::Context& context : contexts) {
    if (base::Error err = info->Refs.dropRef(context, tag)) return {droppedRefs{}, err};
    if (info->Refs.empty()) break;
  }
  out.live = static_cast<int>(info->Refs.size());
  if (info->Refs.size() == held && !newly_flushed) return out;
  if (base::Error err = putInfoInto(id, *info, batch, stored)) return {droppedRefs{}, err};
  return out;
}

base::Error blockDiskStore::putInfoInto(const tarnblock::ID& id, const blockJournalInfo& info,
                                        ioutil::FileBatch* batch, bool stored) {
  if (batch == nullptr) return putInfo(id, info);
  TARN_ASSIGN_OR_RETURN(std::string dir, blockPath(id));
  writtenAhead_->forget(id);
  if (!stored) TARN_RETURN_IF_ERROR(ioutil::MkdirAll(dir, 0700));
  return addInfo(dir, info, *batch, stored);
}

base::Error blockDiskStore::addInfo(const std::string& dir, const blockJournalInfo& info, ioutil::FileBatch& batch,
                                    bool stored) {
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec_->Encode(info));
  // A record found missing has no bits to keep, and no other call on the
  // store writes one meanwhile; one that is there the store made 0600.
  if (stored) {
    batch.AddNew(dir + "/refs", std::move(encoded), 0600);
  } else {
    batch.AddNew(dir + "/refs", std::move(encoded), 0600);
  }
  return {};
}

base::Error blockDiskStore::remove(const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(bool referenced, hasAnyRef(id));
  if (referenced) return base::Errorf("Trying to remove data for referenced block %s", id.String());
  return removeDir(id);
}

base::Result<std::optional<int64_t>> blockDiskStore::removeIfUnreferenced(const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(std::optional<int64_t> size, removeIfUnreferencedLeavingFirstLevel(id));
  if (size) TARN_RETURN_IF_ERROR(removeEmptyFirstLevel(id));
  return size;
}

base::Result<std::optional<int64_t>> blockDiskStore::removeIfUnreferencedLeavingFirstLevel(const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(bool referenced, hasAnyRef(id));
  if (referenced) return std::optional<int64_t>();
  TARN_ASSIGN_OR_RETURN(int64_t size, getDataSize(id));
  TARN_RETURN_IF_ERROR(removeBlockDir(id));
  return std::optional<int64_t>(size);
}

base::Error blockDiskStore::removeRecord(const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(std::string info, infoPath(id));
  writtenAhead_->forget(id);
  base::Error err = ioutil::Remove(info);
  if (err && !ioutil::IsNotExist(err)) return err;
  return {};
}

base::Error blockDiskStore::removeUnrecordedData(const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(std::string info, infoPath(id));
  TARN_ASSIGN_OR_RETURN(bool recorded, ioutil::Exists(info));
  if (recorded) return {};
  return removeDir(id);
}

base::Error blockDiskStore::removeDir(const tarnblock::ID& id) {
  TARN_RETURN_IF_ERROR(removeBlockDir(id));
  return removeEmptyFirstLevel(id);
}

base::Error blockDiskStore::removeBlockDir(const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(std::string dir, blockPath(id));
  writtenAhead_->forget(id);
  // A block's own files go by name, the record first, so that a crash
  // between them leaves a block that reads as unreferenced; whatever else
  // the directory holds (a replacement's temporary file) goes with a walk.
  for (const char* name : {"refs", "ksh", "data", "id"}) {
    base::Error err = ioutil::Remove(dir + "/" + name);
    if (err && !ioutil::IsNotExist(err)) return err;
  }
  if (base::Error err = ioutil::RemoveDir(dir); err && !ioutil::IsNotExist(err)) {
    TARN_RETURN_IF_ERROR(ioutil::RemoveAll(dir));
  }
  return {};
}

base::Error blockDiskStore::removeEmptyFirstLevel(const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(std::string dir, blockPath(id));
  base::Error err = ioutil::RemoveDir(ioutil::Dir(dir));
  if (err && !ioutil::IsNotExist(err) && !ioutil::IsExist(err)) return err;
  return {};
}

base::Error blockDiskStore::clear() {
  writtenAhead_->forgetAll();
  return ioutil::RemoveAll(dir_);
}

base::Error blockDiskStore::clearContents() {
  writtenAhead_->forgetAll();
  return ioutil::RemoveAllIn(dir_);
}

}  // namespace libtarn
