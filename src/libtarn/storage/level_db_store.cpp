/*
 * Wraps one LevelDB database, on disk or in memory, behind calls that may overlap with Close on
 * another thread. Each operation takes the mutex shared, checks that the database is still there
 * and turns LevelDB's status into a base::Error. Close takes the mutex exclusively, so it waits
 * for running calls, and later ones find no database. On disk, the folder lock is taken before
 * LevelDB opens the folder and released after the database is gone.
 */
#include "libtarn/storage/level_db_store.h"

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/helpers/memenv.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "base/format.h"
#include "libtarn/storage/folder_lock.h"

namespace libtarn {
namespace {

base::Error StatusError(const leveldb::Status& s) {
  return s.ok() ? base::Error() : base::Wrap(base::NewError(s.ToString()));
}

// The slice only points at the bytes of s, which must stay alive until the LevelDB call returns.
leveldb::Slice SliceOf(std::string_view s) { return leveldb::Slice(s.data(), s.size()); }

base::Error MakeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::path folder(path);
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return base::NewError(base::Format("creating %s: %s", folder.parent_path().string(), ec.message()));
  // The 0700 mode goes to the last folder alone; parents get the default mode. EEXIST also passes
  // when path is a plain file, which FolderLock::Take then refuses through O_DIRECTORY.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::NewError(base::Format("creating %s: %s", path, std::strerror(errno)));
  }
  return {};
}

leveldb::Options StoreOptions(leveldb::Env* env) {
  leveldb::Options options;
  options.create_if_missing = true;
  options.block_size = kLevelDbBlockSize;
  options.compression = leveldb::kNoCompression;
  options.max_open_files = kLevelDbMaxOpenFiles;
  if (env != nullptr) options.env = env;
  return options;
}

}  // namespace

// Declaration order carries both "outlives" rules: members are destroyed last to first, so db
// shuts down while env and lock still exist.
struct LevelDbStore::Impl {
  FolderLock lock;                    // only on disk; outlives db
  std::unique_ptr<leveldb::Env> env;  // only in memory; outlives db
  std::shared_mutex mu;               // exclusive only to close
  std::unique_ptr<leveldb::DB> db;

  base::Error Closed() const { return base::NewError("the store is closed"); }
};

LevelDbStore::LevelDbStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LevelDbStore::~LevelDbStore() = default;

base::Result<std::unique_ptr<LevelDbStore>> LevelDbStore::Open(const std::string& path) {
  TARN_RETURN_IF_ERROR(MakeFolder(path));
  // Taken before LevelDB opens anything, so a repair cannot start on a folder that another store
  // holds. If a later step fails, this local's destructor frees the folder.
  TARN_ASSIGN_OR_RETURN(FolderLock lock, FolderLock::Take(path));
  leveldb::Options options = StoreOptions(nullptr);
  leveldb::DB* raw = nullptr;
  leveldb::Status s = leveldb::DB::Open(options, path, &raw);
  // Only corruption leads to a repair. Other failures go straight to the check below, as does a
  // second failure after the repair.
  if (s.IsCorruption()) {
    TARN_RETURN_IF_ERROR(StatusError(leveldb::RepairDB(path, options)));
    s = leveldb::DB::Open(options, path, &raw);
  }
  TARN_RETURN_IF_ERROR(StatusError(s));
  auto impl = std::make_unique<Impl>();
  impl->lock = std::move(lock);
  impl->db.reset(raw);
  return std::unique_ptr<LevelDbStore>(new LevelDbStore(std::move(impl)));
}

base::Result<std::unique_ptr<LevelDbStore>> LevelDbStore::OpenInMemory() {
  auto impl = std::make_unique<Impl>();
  // LevelDB keeps a plain pointer to the environment, so Impl owns it. A new one for each store
  // lets them all use the same "/memory" name.
  impl->env.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
  leveldb::DB* raw = nullptr;
  TARN_RETURN_IF_ERROR(StatusError(leveldb::DB::Open(StoreOptions(impl->env.get()), "/memory", &raw)));
  impl->db.reset(raw);
  return std::unique_ptr<LevelDbStore>(new LevelDbStore(std::move(impl)));
}

base::Error LevelDbStore::Put(std::string_view key, std::span<const uint8_t> value) {
  std::shared_lock lock(impl_->mu);
  if (!impl_->db) return impl_->Closed();
  leveldb::Slice v(reinterpret_cast<const char*>(value.data()), value.size());
  // Default write options do not sync: on disk, a fresh record survives a crash of the process but
  // may be lost with the machine's. The same holds for the other writes here.
  return StatusError(impl_->db->Put(leveldb::WriteOptions(), SliceOf(key), v));
}

base::Error LevelDbStore::PutAll(const std::vector<std::pair<std::string, base::Bytes>>& records) {
  std::shared_lock lock(impl_->mu);
  if (!impl_->db) return impl_->Closed();
  leveldb::WriteBatch batch;
  for (const auto& [key, value] : records) {
    batch.Put(SliceOf(key), leveldb::Slice(reinterpret_cast<const char*>(value.data()), value.size()));
  }
  return StatusError(impl_->db->Write(leveldb::WriteOptions(), &batch));
}

base::Error LevelDbStore::Delete(std::string_view key) {
  std::shared_lock lock(impl_->mu);
  if (!impl_->db) return impl_->Closed();
  return StatusError(impl_->db->Delete(leveldb::WriteOptions(), SliceOf(key)));
}

base::Result<std::optional<base::Bytes>> LevelDbStore::Get(std::string_view key) {
  std::shared_lock lock(impl_->mu);
  if (!impl_->db) return impl_->Closed();
  std::string value;
  leveldb::Status s = impl_->db->Get(leveldb::ReadOptions(), SliceOf(key), &value);
  // An absent key is a success without a value, distinct from a stored empty value, which comes
  // back as an optional holding zero bytes.
  if (s.IsNotFound()) return std::optional<base::Bytes>();
  TARN_RETURN_IF_ERROR(StatusError(s));
  return std::optional<base::Bytes>(base::Bytes::FromString(value));
}

base::Error LevelDbStore::ForEachWithPrefix(
    std::string_view prefix,
    const std::function<base::Error(std::string_view key, std::span<const uint8_t> value)>& fn) {
  // The mutex stays held while fn runs, so fn must not call Close, which would wait for this very
  // walk.
  std::shared_lock lock(impl_->mu);
  if (!impl_->db) return impl_->Closed();
  std::unique_ptr<leveldb::Iterator> it(impl_->db->NewIterator(leveldb::ReadOptions()));
  // Keys are in byte order, so those sharing a prefix are adjacent, and the first one without it
  // ends the walk. An empty prefix visits every record.
  for (it->Seek(SliceOf(prefix)); it->Valid() && it->key().starts_with(SliceOf(prefix)); it->Next()) {
    leveldb::Slice v = it->value();
    // Both views point into the iterator and hold only until Next, so fn must copy what it keeps.
    TARN_RETURN_IF_ERROR(fn(std::string_view(it->key().data(), it->key().size()),
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size())));
  }
  // Valid() also turns false on a read error; the status tells that from a normal end.
  return StatusError(it->status());
}

base::Error LevelDbStore::ForEachInRange(
    std::string_view start, std::string_view limit, size_t maxRecords,
    const std::function<base::Error(std::string_view key, std::span<const uint8_t> value)>& fn) {
  std::shared_lock lock(impl_->mu);
  if (!impl_->db) return impl_->Closed();
  std::unique_ptr<leveldb::Iterator> it(impl_->db->NewIterator(leveldb::ReadOptions()));
  size_t seen = 0;
  // With keys a to e, the range from "bb" to "e" seeks to c and gives c and d. A maxRecords of 0,
  // or a start equal to limit, gives nothing.
  for (it->Seek(SliceOf(start)); it->Valid() && seen < maxRecords && it->key().compare(SliceOf(limit)) < 0;
       it->Next(), ++seen) {
    leveldb::Slice v = it->value();
    TARN_RETURN_IF_ERROR(fn(std::string_view(it->key().data(), it->key().size()),
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size())));
  }
  return StatusError(it->status());
}

base::Error LevelDbStore::DeleteAll(const std::vector<std::string>& keys) {
  std::shared_lock lock(impl_->mu);
  if (!impl_->db) return impl_->Closed();
  leveldb::WriteBatch batch;
  for (const std::string& key : keys) batch.Delete(SliceOf(key));
  return StatusError(impl_->db->Write(leveldb::WriteOptions(), &batch));
}

void LevelDbStore::Close() {
  std::unique_lock lock(impl_->mu);
  // The database goes first, so that the folder is not free while LevelDB still has files open in
  // it. A second Close finds both already empty and does nothing.
  impl_->db.reset();
  impl_->lock = FolderLock();
}

}  // namespace libtarn
