// JSONFile: one JSON object kept in a file. Load reads it into a wrapper that
// the owner reads and changes in memory; Save replaces the file whole or not
// at all, through a temporary file beside it that is flushed and renamed.
// A rewrite of several changes runs in a transaction: BeginTransaction, any
// number of Saves (which only rewrite the temporary file), then Commit or
// Abort.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/util/pause.h"
#include "libob/util/vdebug_log.h"

namespace libob {

class ConfigWriterTransacter {
 public:
  virtual ~ConfigWriterTransacter() = default;
  virtual base::Error Abort() = 0;
  virtual base::Error Commit() = 0;
};

class JSONFile;

// One pending rewrite of a file; it must not outlive the file.
class jsonFileTransaction : public ConfigWriterTransacter {
 public:
  jsonFileTransaction(JSONFile* f, std::string tmpname) : f_(f), tmpname_(std::move(tmpname)) {}

  // Makes the target's folder and renames the temporary file over the target.
  base::Error Commit() override;
  // Removes the temporary file.
  base::Error Abort() override;

  const std::string& tmpname() const { return tmpname_; }

 private:
  JSONFile* f_;
  std::string tmpname_;
};

class JSONFile {
 public:
  // `which` names the document in log lines ("config", "updater config",
  // "session"). The document starts as an empty object.
  JSONFile(const VLogContext& g, std::string filename, std::string which);
  JSONFile(const JSONFile&) = delete;
  JSONFile& operator=(const JSONFile&) = delete;

  // A missing or unreadable file is no error and leaves the document as it
  // is; a malformed one is, and also leaves the document as it is.
  base::Error Load(bool warnOnNotFound);
  base::Error Save();
  // Fails with "Provision transaction already in progress" while one is open.
  base::Result<std::shared_ptr<ConfigWriterTransacter>> BeginTransaction();
  // Removes the file; the document in memory stays.
  base::Error Nuke();

  bool Exists() const { return exists_; }
  jsonw::Wrapper& GetWrapper() { return jw_; }
  const jsonw::Wrapper& GetWrapper() const { return jw_; }
  const std::string& GetFilename() const { return filename_; }
  const std::string& which() const { return which_; }

  // How renames pause between retries; for tests.
  void SetRenamePause(Pause pause) { pause_ = std::move(pause); }

 private:
  friend class jsonFileTransaction;

  base::Result<std::shared_ptr<jsonFileTransaction>> NewTransaction();
  base::Error save(const jsonFileTransaction* tx);
  // Unregisters tx if it is the registered transaction.
  void ClearTransaction(const jsonFileTransaction* tx);

  const VLogContext* g_;
  std::string filename_;
  std::string which_;
  jsonw::Wrapper jw_;
  bool exists_ = false;
  std::mutex tx_mutex_;
  std::shared_ptr<jsonFileTransaction> tx_;
  Pause pause_ = SleepPause;
};

}  // namespace libob
