#include "libob/specialkeys/special_key_ring.h"

#include "libob/api/api.h"
#include "libob/errors/sig_errors.h"
#include "libob/localdb/db_key.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/pgp/key_bundle.h"

namespace libob {

SpecialKeyRing::SpecialKeyRing(const std::vector<oxbeam1::KID>& kids, GlobalContext* g) : Contextified(g) {
  for (const oxbeam1::KID& kid : kids) {
    // Only EdDSA and DH key IDs carry their key; the others are fetched later.
    if (base::Result<std::shared_ptr<GenericKey>> key = ImportKeypairFromKID(kid); key.ok()) keys_[kid] = *key;
    validKIDs_.insert(kid);
  }
}

bool SpecialKeyRing::IsValidKID(const oxbeam1::KID& kid) const { return validKIDs_.contains(kid); }

base::Result<std::shared_ptr<PGPKeyBundle>> LoadPGPKeyFromLocalDB(const oxbeam1::KID& kid, GlobalContext& g) {
  JSONLocalDb* db = g.GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  TARN_ASSIGN_OR_RETURN(std::optional<jsonw::Wrapper> record, db->Get(DbKey{ObjTypePGPKey, kid.String()}));
  if (!record) return std::shared_ptr<PGPKeyBundle>();
  ReadKeyResult read = GetOneKey(*record);
  read.warnings.Warn(g);
  return base::Result<std::shared_ptr<PGPKeyBundle>>(read.bundle, read.err);
}

base::Result<std::shared_ptr<GenericKey>> SpecialKeyRing::Load(const base::Context& ctx, const oxbeam1::KID& kid) {
  logger::Logger& log = *G().GetLog();
  log.CDebugf(ctx, "+ SpecialKeyRing.Load(%s)", kid);
  if (!IsValidKID(kid)) return UnknownSpecialKIDError(kid);
  if (auto it = keys_.find(kid); it != keys_.end()) {
    log.CDebugf(ctx, "- SpecialKeyRing.Load(%s) -> hit inmem cache", kid);
    return it->second;
  }
  std::shared_ptr<GenericKey> key;
  base::Error err;
  base::Result<std::shared_ptr<PGPKeyBundle>> stored = LoadPGPKeyFromLocalDB(kid, G());
  if (stored.ok() && *stored != nullptr) {
    log.CDebugf(ctx, "| Load(%s) hit DB-backed cache", kid);
    key = *stored;
  } else {
    log.CDebugf(ctx, "| Load(%s) going to network", kid);
    std::shared_ptr<API> api = G().GetAPI();
    APIArg arg;
    arg.Endpoint = "key/special";
    arg.SessionType = APISessionType::NONE;
    arg.Args = HTTPArgs{{"kid", S(kid.String())}};
    arg.NetContext = ctx;
    base::Result<APIRes> res = api != nullptr ? api->Get(arg) : base::Result<APIRes>(base::NewError("no API engine"));
    if (!res.ok()) {
      err = res.error();
    } else {
      ReadKeyResult read = GetOneKey(res->Body.AtKey("bundle"));
      err = read.err;
      if (!err) {
        read.warnings.Warn(G());
        if (base::Error stored_err = read.bundle->StoreToLocalDb(G())) {
          log.CWarningf(ctx, "Failed to store key: %s", stored_err);
        }
        key = read.bundle;
      }
    }
  }
  if (key != nullptr && !err) keys_[kid] = key;
  log.CDebugf(ctx, "- SpecialKeyRing.Load(%s)", kid);
  return base::Result<std::shared_ptr<GenericKey>>(key, err);
}

}  // namespace libob
