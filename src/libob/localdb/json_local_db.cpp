/*
 * Converts between JSON wrappers and the raw bytes kept by an engine or a transaction, whichever
 * ops() returns.
 */
#include "libob/localdb/json_local_db.h"

namespace libob {

base::Error JSONLocalDbReads::Put(const DbKey& id, const std::vector<DbKey>& aliases, const jsonw::Wrapper& value) {
  base::Result<std::string> json = value.Marshal();
  if (!json.ok()) return json.error();
  return ops().Put(id, aliases, base::AsBytes(*json));
}

base::Result<std::optional<jsonw::Wrapper>> JSONLocalDbReads::Parse(base::Result<DbValue> raw) {
  // A failed read and a missing record both give nullopt here; raw.error() tells them apart, being
  // empty when there is just no record.
  if (!raw.ok() || !raw->has_value()) return base::Result<std::optional<jsonw::Wrapper>>(std::nullopt, raw.error());
  base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal((*raw)->view());
  if (!w.ok()) return w.error();
  return std::optional<jsonw::Wrapper>(*w);
}

base::Result<std::unique_ptr<JSONLocalDbTransaction>> JSONLocalDb::OpenTransaction() {
  base::Result<std::unique_ptr<LocalDbTransaction>> tr = engine_->OpenTransaction();
  if (!tr.ok()) return tr.error();
  return std::make_unique<JSONLocalDbTransaction>(std::move(tr).value());
}

}  // namespace libob
