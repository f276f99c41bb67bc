/*
 * Runs the local database on a LevelDB store that is opened by the first access. Reads, writes,
 * ForceOpen and OpenTransaction go through doWhileOpenAndNukeIfCorrupted, which opens the store
 * once, runs an action under a shared lock and deletes the store if corruption is reported. The
 * key and alias logic is in PutOps, GetOps, LookupOps and DeleteOps, written against levelDBOps,
 * so that StoreOps and LevelDbTransaction share it. A transaction owns a share of the Handle and
 * counts as closed once it has dropped it.
 */
#include "libob/localdb/level_db.h"

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <filesystem>
#include <map>

#include "base/fatal.h"
#include "base/format.h"
#include "libob/errors/general_errors.h"
#include "libob/util/file_util.h"
#include "libob/util/trace.h"

namespace libob {

// Shared by the engine and its transactions; the store closes when the last owner lets go.
struct LevelDb::Handle {
  std::unique_ptr<leveldb::DB> db;
};

namespace {

// A failure of the store.
class LevelDbError : public base::ErrorBase {
 public:
  explicit LevelDbError(const leveldb::Status& s) : corruption_(s.IsCorruption()), text_(s.ToString()) {}
  std::string Message() const override { return text_; }
  bool corruption() const { return corruption_; }

 private:
  bool corruption_;
  std::string text_;
};

class TransactionClosedError : public base::ErrorBase {
 public:
  std::string Message() const override { return "leveldb: transaction already closed"; }
};

base::Error FromStatus(const leveldb::Status& s) { return s.ok() ? base::Error() : LevelDbError(s); }

// A true result makes doWhileOpenAndNukeIfCorrupted delete the store. The flag is needed because
// LevelDB's own text begins with "Corruption", whose capital the search below does not match; the
// search is for errors of other types.
bool IsCorruption(const base::Error& err) {
  if (!err) return false;
  if (const auto* e = base::errorAs<LevelDbError>(err); e != nullptr && e->corruption()) return true;
  return err.Message().find("corrupt") != std::string::npos;
}

leveldb::Slice AsSlice(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The store's reads and writes, on an open store or inside a transaction.
class levelDBOps {
 public:
  virtual ~levelDBOps() = default;
  // nullopt for the store's not-found error.
  virtual base::Result<std::optional<std::string>> Get(const std::string& key) = 0;
  virtual base::Error Delete(const std::string& key) = 0;
  // Both arguments describe the same writes: the batch is what the store applies, and the map is
  // the form a transaction can search by key.
  virtual base::Error Write(leveldb::WriteBatch& batch, const std::map<std::string, std::optional<std::string>>& writes) = 0;
};

class StoreOps : public levelDBOps {
 public:
  explicit StoreOps(leveldb::DB* db) : db_(db) {}
  base::Result<std::optional<std::string>> Get(const std::string& key) override {
    std::string value;
    leveldb::Status s = db_->Get(leveldb::ReadOptions(), key, &value);
    if (s.IsNotFound()) return std::optional<std::string>();
    if (!s.ok()) return FromStatus(s);
    return std::optional<std::string>(std::move(value));
  }
  base::Error Delete(const std::string& key) override { return FromStatus(db_->Delete(leveldb::WriteOptions(), key)); }
  base::Error Write(leveldb::WriteBatch& batch, const std::map<std::string, std::optional<std::string>>&) override {
    return FromStatus(db_->Write(leveldb::WriteOptions(), &batch));
  }

 private:
  leveldb::DB* db_;
};

base::Result<DbValue> ToValue(base::Result<std::optional<std::string>> r) {
  if (!r.ok()) return r.error();
  if (!r->has_value()) return DbValue();
  return DbValue(base::Bytes::FromString(**r));
}

// Put, Get, Lookup and Delete over any levelDBOps.
base::Error PutOps(levelDBOps& ops, const DbKey& id, const std::vector<DbKey>& aliases, std::span<const uint8_t> value) {
  // Record and aliases go into one batch, so they are stored together or not at all. Record {0x00,
  // "uid1"} with alias {0x00, "ann"} becomes kv:00:uid1 holding the value and lo:00:ann holding
  // the text kv:00:uid1.
  const std::string primary = id.ToString(kTablePrimary);
  leveldb::WriteBatch batch;
  std::map<std::string, std::optional<std::string>> writes;
  batch.Put(primary, AsSlice(value));
  writes[primary] = std::string(reinterpret_cast<const char*>(value.data()), value.size());
  for (const DbKey& alias : aliases) {
    const std::string key = alias.ToString(kTableAlias);
    // The alias holds the record's key, not its value, so it keeps leading to the current record
    // after later Puts.
    batch.Put(key, primary);
    writes[key] = primary;
  }
  return ops.Write(batch, writes);
}

base::Result<DbValue> GetOps(levelDBOps& ops, const DbKey& id) { return ToValue(ops.Get(id.ToString(kTablePrimary))); }

// Reads twice: the alias gives a key text, which must parse and name the "kv" table, and then that
// record is read. An alias whose record was deleted gives no record and no error. A text that does
// not parse comes back as an error beside an empty value, showing that the alias exists.
base::Result<DbValue> LookupOps(levelDBOps& ops, const DbKey& alias) {
  base::Result<std::optional<std::string>> target = ops.Get(alias.ToString(kTableAlias));
  if (!target.ok() || !target->has_value()) return ToValue(std::move(target));
  base::Result<ParsedDbKey> parsed = DbKeyParse(**target);
  if (!parsed.ok()) return base::Result<DbValue>(DbValue(base::Bytes()), parsed.error());
  if (parsed->table != kTablePrimary) {
    return base::Errorf("bad alias; expected 'kv' but got '%s'", parsed->table);
  }
  return GetOps(ops, parsed->key);
}

base::Error DeleteOps(levelDBOps& ops, const DbKey& id) { return ops.Delete(id.ToString(kTablePrimary)); }

// Writes gathered in a batch and applied at Commit; reads see them first.
class LevelDbTransaction : public LocalDbTransaction, private levelDBOps {
 public:
  explicit LevelDbTransaction(std::shared_ptr<LevelDb::Handle> handle) : handle_(std::move(handle)) {}

  base::Error Delete(const DbKey& id) override { return Closed() ? TransactionClosedError() : DeleteOps(*this, id); }
  base::Result<DbValue> Get(const DbKey& id) override {
    if (Closed()) return TransactionClosedError();
    return GetOps(*this, id);
  }
  base::Result<DbValue> Lookup(const DbKey& alias) override {
    if (Closed()) return TransactionClosedError();
    return LookupOps(*this, alias);
  }
  base::Error Put(const DbKey& id, const std::vector<DbKey>& aliases, std::span<const uint8_t> value) override {
    return Closed() ? TransactionClosedError() : PutOps(*this, id, aliases, value);
  }
  base::Error Commit() override {
    if (Closed()) return TransactionClosedError();
    base::Error err = FromStatus(handle_->db->Write(leveldb::WriteOptions(), &batch_));
    // The transaction closes even when the write failed, so Commit cannot be tried again on this
    // object.
    handle_.reset();
    return err;
  }
  void Discard() override { handle_.reset(); }

 private:
  bool Closed() const { return handle_ == nullptr; }

  base::Result<std::optional<std::string>> Get(const std::string& key) override {
    // An entry of nullopt is a pending delete and must answer here; falling through would return
    // the record the store still has.
    if (auto it = writes_.find(key); it != writes_.end()) return it->second;
    return StoreOps(handle_->db.get()).Get(key);
  }
  base::Error Delete(const std::string& key) override {
    // batch_ and writes_ change together, here and in Write: Commit applies the first and reads
    // consult the second, so they must describe the same state.
    batch_.Delete(key);
    writes_[key] = std::nullopt;
    return {};
  }
  base::Error Write(leveldb::WriteBatch& batch, const std::map<std::string, std::optional<std::string>>& writes) override {
    batch_.Append(batch);
    for (const auto& [key, value] : writes) writes_[key] = value;
    return {};
  }

  std::shared_ptr<LevelDb::Handle> handle_;  // keeps the store open until Commit or Discard
  leveldb::WriteBatch batch_;
  std::map<std::string, std::optional<std::string>> writes_;
};

}  // namespace

LevelDb::LevelDb(const VLogContext& g, const std::function<std::string()>& filename, std::function<int()> num_files)
    : g_(&g), db_opener_once_(std::make_unique<std::once_flag>()), filename_(filename()), num_files_(std::move(num_files)) {}

LevelDb::~LevelDb() = default;

std::unique_ptr<LevelDb> NewLevelDb(const VLogContext& g, const std::function<std::string()>& filename,
                                    std::function<int()> num_files) {
  return std::make_unique<LevelDb>(g, filename, std::move(num_files));
}

// Runs inside call_once with mu_ held in shared mode: one thread sets db_ while the others wait on
// the flag.
base::Error LevelDb::open() {
  auto log = g_->GetLog();
  base::Error err;
  auto trace = Trace(*log, "LevelDb.open", &err);
  if (filename_.empty()) {
    log->Fatalf("DB filename empty");
    base::Fatal("DB filename empty");
  }
  log->Debug("| Opening LevelDB for local cache: %v %s", static_cast<const void*>(this), filename_);
  // The store holds user data: its folder and any missing parents are private.
  if ((err = MkdirAll(filename_, 0700))) return err;
  leveldb::Options options;
  options.create_if_missing = true;
  options.max_open_files = num_files_();
  leveldb::DB* raw = nullptr;
  leveldb::Status s = leveldb::DB::Open(options, filename_, &raw);
  if (s.IsCorruption()) {
    log->Debug("| LevelDB was corrupted; attempting recovery (%v)", s.ToString());
    leveldb::Options defaults;
    // A failed repair or second opening leaves its status in s, which becomes the result. If that
    // is again corruption, the caller deletes the store.
    s = leveldb::RepairDB(filename_, defaults);
    if (s.ok()) {
      defaults.create_if_missing = true;
      s = leveldb::DB::Open(defaults, filename_, &raw);
    }
    if (s.ok()) {
      log->Debug("| Recovery succeeded!");
    } else {
      log->Debug("| Recovery failed: %v", s.ToString());
    }
  }
  err = FromStatus(s);
  if (!err) db_ = std::make_shared<Handle>(Handle{std::unique_ptr<leveldb::DB>(raw)});
  return err;
}

// The once flag and db_ together give the state. Flag unspent: this access opens the store. Flag
// spent and db_ null, as after closing an open store: LevelDBOpenClosedError. Nuke renews the
// flag, so the next access opens again. The action must not call Close or Nuke, since mu_ is held
// while it runs.
base::Error LevelDb::doWhileOpenAndNukeIfCorrupted(const Action& action, AfterNuke after_nuke) {
  base::Error err;
  {
    // This lock must end with the block, because Nuke below takes mu_ exclusively.
    std::shared_lock lock(mu_);
    std::call_once(*db_opener_once_, [&] { err = open(); });
    if (!err) err = db_ ? action(*db_) : base::Error(LevelDBOpenClosedError());
  }
  if (!IsCorruption(err)) return err;
  auto log = g_->GetLog();
  log->Debug("LevelDB file corrupted, nuking database and starting fresh");
  if (base::Error nuke_err = Nuke().error()) {
    log->Debug("Error nuking LevelDB file: %s", nuke_err);
    return err;
  }
  // A write that met corruption was not applied.
  return after_nuke == AfterNuke::kAccessError ? err : base::Error();
}

// With kAccessError the caller still hears of the corruption after the store was deleted, and can
// write the record again.
base::Error LevelDb::Put(const DbKey& id, const std::vector<DbKey>& aliases, std::span<const uint8_t> value) {
  return doWhileOpenAndNukeIfCorrupted(
      [&](Handle& h) {
        StoreOps ops(h.db.get());
        return PutOps(ops, id, aliases, value);
      },
      AfterNuke::kAccessError);
}

// With kNoError a deleted store reads as having no record: value stays empty and no error is
// returned.
base::Result<DbValue> LevelDb::Get(const DbKey& id) {
  DbValue value;
  base::Error err = doWhileOpenAndNukeIfCorrupted(
      [&](Handle& h) {
        StoreOps ops(h.db.get());
        base::Result<DbValue> r = GetOps(ops, id);
        if (r.has_value()) value = *r;
        return r.error();
      },
      AfterNuke::kNoError);
  if (err) return err;
  return value;
}

base::Result<DbValue> LevelDb::Lookup(const DbKey& alias) {
  base::Result<DbValue> result = DbValue();
  base::Error err = doWhileOpenAndNukeIfCorrupted(
      [&](Handle& h) {
        StoreOps ops(h.db.get());
        result = LookupOps(ops, alias);
        return result.error();
      },
      AfterNuke::kNoError);
  if (err && result.error() == err) return result;  // keeps the found flag of a bad alias
  if (err) return err;
  // When a corrupt store was deleted, err is empty but result still carries the read's error; the
  // caller gets "no record" instead.
  return result.ok() ? result : base::Result<DbValue>(DbValue());
}

// Deleting the whole store removes this record too, so corruption counts as success here.
base::Error LevelDb::Delete(const DbKey& id) {
  return doWhileOpenAndNukeIfCorrupted(
      [&](Handle& h) {
        StoreOps ops(h.db.get());
        return DeleteOps(ops, id);
      },
      AfterNuke::kNoError);
}

// The empty action leaves just the opening. If a corrupt store had to be deleted, this reports
// success and the next access creates the new one.
base::Error LevelDb::ForceOpen() {
  return doWhileOpenAndNukeIfCorrupted([](Handle&) { return base::Error(); }, AfterNuke::kNoError);
}

base::Result<std::unique_ptr<LocalDbTransaction>> LevelDb::OpenTransaction() {
  std::shared_ptr<Handle> handle;
  base::Error err = doWhileOpenAndNukeIfCorrupted(
      [&](Handle&) {
        // Copied while mu_ is held; after the call a Close could already have reset db_.
        handle = db_;
        return base::Error();
      },
      AfterNuke::kAccessError);
  if (err) return err;
  return std::unique_ptr<LocalDbTransaction>(std::make_unique<LevelDbTransaction>(std::move(handle)));
}

// The caller holds mu_ exclusively, so no action is running. If nothing is open the once flag
// stays unspent, and a later access may still open the store. Dropping db_ closes the store unless
// a transaction shares the Handle.
base::Error LevelDb::closeLocked() {
  if (!db_) return {};
  g_->GetLog()->Debug("Closing LevelDB local cache: %s", filename_);
  db_.reset();
  std::call_once(*db_opener_once_, [] {});
  return {};
}

base::Error LevelDb::Close() {
  std::unique_lock lock(mu_);
  return closeLocked();
}

base::Result<std::string> LevelDb::Nuke() {
  std::unique_lock lock(mu_);
  base::Error err;
  auto trace = Trace(*g_->GetLog(), "LevelDb::Nuke", &err);
  if ((err = closeLocked())) return base::Result<std::string>(std::string(), err);
  std::error_code ec;
  std::filesystem::remove_all(filename_, ec);
  if (ec) {
    err = base::Errorf("remove %s: %s", filename_, ec.message());
    return base::Result<std::string>(filename_, err);
  }
  // A once_flag cannot be reset, so a new one replaces it. The exclusive lock ensures that no
  // thread is inside call_once on the old one.
  db_opener_once_ = std::make_unique<std::once_flag>();
  return filename_;
}

}  // namespace libob
