// LevelDb: the local database engine over an embedded store with the LevelDB
// on-disk format. The store opens on the first access, which repairs a
// corrupt store or, failing that, deletes it so that the next access starts
// afresh. Corruption met during an access deletes the whole store too: its
// records are caches, written again by their owners as they are fetched.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "libob/localdb/local_db.h"
#include "libob/util/vdebug_log.h"

namespace libob {

class LevelDb : public LocalDb {
 public:
  // `filename` is called once, now; `num_files` bounds the open table files.
  LevelDb(const VLogContext& g, const std::function<std::string()>& filename, std::function<int()> num_files);
  ~LevelDb() override;

  base::Error Delete(const DbKey& id) override;
  base::Result<DbValue> Get(const DbKey& id) override;
  base::Result<DbValue> Lookup(const DbKey& alias) override;
  base::Error Put(const DbKey& id, const std::vector<DbKey>& aliases, std::span<const uint8_t> value) override;

  // After Close every access fails with "opening a closed DB".
  base::Error Close() override;
  base::Error ForceOpen() override;
  base::Result<std::string> Nuke() override;
  base::Error Open() override { return {}; }
  base::Result<std::unique_ptr<LocalDbTransaction>> OpenTransaction() override;

  const std::string& GetFilename() const { return filename_; }
  int OpenFilesLimit() const { return num_files_(); }

  struct Handle;

 private:
  using Action = std::function<base::Error(Handle&)>;
  enum class AfterNuke { kNoError, kAccessError };

  base::Error doWhileOpenAndNukeIfCorrupted(const Action& action, AfterNuke after_nuke);
  base::Error open();
  base::Error closeLocked();

  const VLogContext* g_;
  std::shared_mutex mu_;  // read: every access; write: Close and Nuke
  std::shared_ptr<Handle> db_;
  std::unique_ptr<std::once_flag> db_opener_once_;
  std::string filename_;
  std::function<int()> num_files_;
};

std::unique_ptr<LevelDb> NewLevelDb(const VLogContext& g, const std::function<std::string()>& filename,
                                    std::function<int()> num_files);

}  // namespace libob
