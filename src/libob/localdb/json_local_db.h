// The JSON facade of the local database, through which every caller reads and
// writes it: records are JSON text, read back into JSON wrappers or records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jsonw/wrapper.h"
#include "libob/localdb/local_db.h"

namespace libob {

// Get and Lookup over the ops of an engine or a transaction.
class JSONLocalDbReads {
 public:
  virtual ~JSONLocalDbReads() = default;

  base::Error Put(const DbKey& id, const std::vector<DbKey>& aliases, const jsonw::Wrapper& value);
  template <jsonw::JSONMarshaler T>
  base::Error PutObj(const DbKey& id, const std::vector<DbKey>& aliases, const T& obj) {
    base::Result<std::string> json = obj.MarshalJSON();
    if (!json.ok()) return json.error();
    return ops().Put(id, aliases, base::AsBytes(*json));
  }
  base::Error PutRaw(const DbKey& id, std::span<const uint8_t> value) { return ops().Put(id, {}, value); }

  // No record: nullopt and no error.
  base::Result<std::optional<jsonw::Wrapper>> Get(const DbKey& id) { return Parse(ops().Get(id)); }
  base::Result<std::optional<jsonw::Wrapper>> Lookup(const DbKey& alias) { return Parse(ops().Lookup(alias)); }
  base::Result<DbValue> GetRaw(const DbKey& id) { return ops().Get(id); }
  // Fills obj from the record; false when there is none.
  template <jsonw::JSONUnmarshaler T>
  base::Result<bool> GetInto(T& obj, const DbKey& id) {
    base::Result<DbValue> raw = ops().Get(id);
    if (!raw.ok()) return base::Result<bool>(false, raw.error());
    if (!raw->has_value()) return false;
    return base::Result<bool>(true, obj.UnmarshalJSON((*raw)->view()));
  }
  base::Error Delete(const DbKey& id) { return ops().Delete(id); }

 protected:
  virtual LocalDbOps& ops() = 0;

 private:
  static base::Result<std::optional<jsonw::Wrapper>> Parse(base::Result<DbValue> raw);
};

class JSONLocalDbTransaction : public JSONLocalDbReads {
 public:
  explicit JSONLocalDbTransaction(std::unique_ptr<LocalDbTransaction> tr) : tr_(std::move(tr)) {}
  base::Error Commit() { return tr_->Commit(); }
  void Discard() { tr_->Discard(); }

 protected:
  LocalDbOps& ops() override { return *tr_; }

 private:
  std::unique_ptr<LocalDbTransaction> tr_;
};

class JSONLocalDb : public JSONLocalDbReads {
 public:
  explicit JSONLocalDb(std::unique_ptr<LocalDb> engine) : engine_(std::move(engine)) {}

  base::Error Open() { return engine_->Open(); }
  base::Error ForceOpen() { return engine_->ForceOpen(); }
  base::Error Close() { return engine_->Close(); }
  base::Result<std::string> Nuke() { return engine_->Nuke(); }
  base::Result<std::unique_ptr<JSONLocalDbTransaction>> OpenTransaction();

  LocalDb& GetEngine() { return *engine_; }

 protected:
  LocalDbOps& ops() override { return *engine_; }

 private:
  std::unique_ptr<LocalDb> engine_;
};

}  // namespace libob
