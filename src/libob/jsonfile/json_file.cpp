/*
 * Reads a JSON object from disk into memory and writes it back through a temporary file that is
 * renamed over the target. Each write belongs to a transaction: Save joins the registered one, or
 * makes its own and commits it at once. tx_ holds the registered transaction under tx_mutex_, and
 * a finished Commit or Abort unregisters it through ClearTransaction. That mutex does not cover
 * the document in jw_, so the owner must order its reads, changes and saves.
 */
#include "libob/jsonfile/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ioutil/replace_file.h"
#include "jsonw/codec.h"
#include "libob/util/file_util.h"
#include "libob/util/io.h"
#include "libob/util/random.h"
#include "libob/util/sys_error.h"
#include "libob/util/text.h"
#include "libob/util/trace.h"

namespace libob {
namespace {

constexpr size_t kTempRandomBytes = 15;
constexpr size_t kMaxFileSize = 64 << 20;

base::Result<std::string> ReadAll(int fd, const std::string& name) {
  FdSource source(fd, name);
  std::string text;
  uint8_t buffer[16384];
  for (;;) {
    base::Result<size_t> n = source.Read(buffer);
    if (!n.ok()) return n.error() == base::EndOfStream() ? base::Result<std::string>(text) : n.error();
    text.append(reinterpret_cast<const char*>(buffer), *n);
    // Tested after each append, so the text can pass the limit by at most one buffer before the
    // read stops: 67108864 bytes are accepted, 67108865 are not.
    if (text.size() > kMaxFileSize) return base::Errorf("%s is larger than %d bytes", name, kMaxFileSize);
  }
}

// The first JSON value of the text as an object; empty text is an empty object.
base::Result<jsonw::Value> DecodeObject(std::string_view text) {
  if (TrimSpace(text).empty()) return jsonw::Value::NewObject();
  base::Result<jsonw::Value> value = jsonw::Parse(text, jsonw::Numbers::kAsText);
  if (!value.ok()) return value.error();
  if (value->object() == nullptr) {
    return base::Errorf("json: cannot unmarshal %s into an object", value->KindName());
  }
  return value;
}

}  // namespace

JSONFile::JSONFile(const VLogContext& g, std::string filename, std::string which)
    : g_(&g), filename_(std::move(filename)), which_(std::move(which)), jw_(jsonw::Wrapper::NewDictionary()) {}

base::Error JSONFile::Load(bool warnOnNotFound) {
  auto log = g_->GetLog();
  log->Debug("+ loading %s file: %s", which_, filename_);
  const int fd = ioutil::Calls().open(filename_.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    base::Error err = LastSysError("open", filename_);
    if (IsNotExist(err)) {
      if (warnOnNotFound) {
        log->Warning("No %s file found; tried %s", which_, filename_);
      } else {
        log->Debug("No %s file found; tried %s", which_, filename_);
      }
      return {};
    }
    if (IsPermission(err)) {
      log->Warning("Permission denied opening %s file %s", which_, filename_);
      return {};
    }
    return err;
  }
  // Set as soon as the file opens, so a file that then fails to decode still counts as existing.
  exists_ = true;
  base::Result<std::string> text = ReadAll(fd, filename_);
  ::close(fd);
  base::Result<jsonw::Value> value = text.ok() ? DecodeObject(*text) : base::Result<jsonw::Value>(text.error());
  if (!value.ok()) {
    log->Error("Error decoding %s file %s", which_, filename_);
    return value.error();
  }
  // Replaced only after a full decode; every earlier return keeps the previous document.
  jw_ = jsonw::Wrapper(std::move(value).value());
  log->Debug("- successfully loaded %s file", which_);
  return {};
}

// Only builds the object: callers register it in tx_ under the lock. The name is the target's plus
// a random suffix, in the same folder, so the later rename stays within one file system.
base::Result<std::shared_ptr<jsonFileTransaction>> JSONFile::NewTransaction() {
  base::Result<std::string> suffix = RandString("", kTempRandomBytes);
  if (!suffix.ok()) return suffix.error();
  return std::make_shared<jsonFileTransaction>(this, filename_ + "." + *suffix);
}

base::Error JSONFile::Save() {
  std::shared_ptr<jsonFileTransaction> tx;
  bool made_here = false;
  {
    // Held only while tx_ is read or set. Commit and Abort take the same mutex in
    // ClearTransaction, so keeping it through them would deadlock.
    std::lock_guard lock(tx_mutex_);
    if (!tx_) {
      base::Result<std::shared_ptr<jsonFileTransaction>> fresh = NewTransaction();
      if (!fresh.ok()) return fresh.error();
      tx_ = *fresh;
      made_here = true;
    }
    // This copy keeps the transaction alive when ClearTransaction drops the registered pointer in
    // the middle of Commit or Abort.
    tx = tx_;
  }
  // Abort logs its own failure; the save's error is the one to return.
  if (base::Error err = save(tx.get())) {
    // A transaction opened by the caller stays registered after a failed save, so the caller can
    // save again or abort.
    if (made_here) (void)tx->Abort();
    return err;
  }
  if (!made_here) return {};
  // When the rename fails, Commit has unregistered the transaction but not removed the temporary
  // file; Abort does that.
  if (base::Error err = tx->Commit()) {
    (void)tx->Abort();
    return err;
  }
  return {};
}

base::Error JSONFile::save(const jsonFileTransaction* tx) {
  auto log = g_->GetLog();
  if (tx == nullptr) return base::NewError("save() called with nil transaction");
  const std::string& tmp = tx->tmpname();
  log->Debug("+ saving %s file %s", which_, tmp);
  if (base::Error err = MakeParentDirs(*log, tmp)) {
    log->Error("Failed to make parent dirs for %s", tmp);
    return err;
  }
  base::Result<jsonw::Value> data = jw_.GetData();
  if (!data.ok()) {
    log->Error("Failed to encode data for %s file", which_);
    return data.error();
  }
  // A failed write removes the temporary file, so that no commit can put a
  // torn document in place.
  base::Result<ioutil::Replacement> file =
      ioutil::Replacement::BeginAt(tmp, filename_, 0600, ioutil::Perm::kUmask);
  if (!file.ok()) {
    log->Error("Failed to open %s file %s for writing: %s", which_, tmp, file.error());
    return file.error();
  }
  base::Result<std::string> text = jsonw::Encode(*data, "    ");
  base::Error err = text.error();
  if (!err) err = file->Write(base::AsBytes(*text));
  if (err) {
    log->Error("Error encoding data to %s file %s: %s", which_, tmp, err);
    return err;
  }
  // Keep leaves the flushed file under its temporary name, for Commit to rename.
  if ((err = file->Keep())) {
    log->Error("Error flushing %s file %s: %s", which_, tmp, err);
    return err;
  }
  log->Debug("- saved %s file %s", which_, tmp);
  return {};
}

base::Result<std::shared_ptr<ConfigWriterTransacter>> JSONFile::BeginTransaction() {
  base::Result<std::shared_ptr<jsonFileTransaction>> tx = NewTransaction();
  if (!tx.ok()) return tx.error();
  // The new transaction has touched no file yet, so it can simply be dropped when another is
  // registered.
  std::lock_guard lock(tx_mutex_);
  if (tx_) return base::NewError("Provision transaction already in progress");
  tx_ = *tx;
  return std::shared_ptr<ConfigWriterTransacter>(*tx);
}

void JSONFile::ClearTransaction(const jsonFileTransaction* tx) {
  std::lock_guard lock(tx_mutex_);
  // The comparison lets a finished transaction call this again without unregistering a newer one.
  if (tx_.get() == tx) tx_.reset();
}

base::Error JSONFile::Nuke() {
  auto log = g_->GetLog();
  base::Error err;
  auto trace = Trace(*log, "nuke file " + filename_, &err);
  // A missing file is an error here, unlike in Load and Abort.
  if (::unlink(filename_.c_str()) != 0) err = LastSysError("remove", filename_);
  return err;
}

base::Error jsonFileTransaction::Commit() {
  auto log = f_->g_->GetLog();
  base::Error err;
  auto trace = Trace(*log, "Commit config rewrite " + tmpname_, &err);
  log->Debug("| Commit: making parent directories for %q", f_->filename_);
  if ((err = MakeParentDirs(*log, f_->filename_))) return err;
  log->Debug("| Commit : renaming %q => %q", tmpname_, f_->filename_);
  err = renameFile(*log, tmpname_, f_->filename_, f_->pause_);
  // Unregistered even when the rename failed, so a new transaction can begin. A failure to make
  // the folder returns earlier and leaves it registered until Abort.
  f_->ClearTransaction(this);
  return err;
}

base::Error jsonFileTransaction::Abort() {
  auto log = f_->g_->GetLog();
  log->Debug("+ Aborting config rewrite %s", tmpname_);
  base::Error err;
  // A transaction that never wrote its temporary file has nothing to remove.
  if (::unlink(tmpname_.c_str()) != 0 && errno != ENOENT) err = LastSysError("remove", tmpname_);
  f_->ClearTransaction(this);
  log->Debug("- Abort -> %v\n", err);
  return err;
}

}  // namespace libob
