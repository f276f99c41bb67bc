#include "libob/sighints/sig_hints.h"

#include "base/format.h"
#include "libob/api/api.h"
#include "libob/localdb/db_key.h"
#include "libob/naclwrap/sig_strings.h"
#include "libob/util/trace.h"

namespace libob {
namespace {

DbKey SigHintsKey(const oxbeam1::UID& uid) { return DbKey{ObjTypeSigHints, uid.String()}; }

std::string StringOrEmpty(const jsonw::Wrapper& node) { return node.GetString().value_or(""); }

}  // namespace

base::Result<SigHint> NewSigHint(const jsonw::Wrapper& node) {
  SigHint hint;
  base::Result<oxbeam1::SigID> sigID = GetSigID(node.AtKey("sig_id"), true);
  if (sigID.ok()) hint.sigID = *sigID;
  hint.remoteID = StringOrEmpty(node.AtKey("remote_id"));
  hint.apiURL = StringOrEmpty(node.AtKey("api_url"));
  hint.humanURL = StringOrEmpty(node.AtKey("human_url"));
  hint.checkText = StringOrEmpty(node.AtKey("proof_text_check"));
  return base::Result<SigHint>(std::move(hint), sigID.error());
}

jsonw::Wrapper SigHint::MarshalToJSON() const {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  (void)out.SetKey("sig_id", jsonw::Wrapper::NewString(sigID.ToString(true)));  // a fresh object takes any key
  (void)out.SetKey("remote_id", jsonw::Wrapper::NewString(remoteID));
  (void)out.SetKey("api_url", jsonw::Wrapper::NewString(apiURL));
  (void)out.SetKey("human_url", jsonw::Wrapper::NewString(humanURL));
  (void)out.SetKey("proof_text_check", jsonw::Wrapper::NewString(checkText));
  return out;
}

base::Error SigHints::PopulateWith(const jsonw::Wrapper& node) {
  if (node.IsNil()) return {};
  TARN_ASSIGN_OR_RETURN(version_, node.AtKey("version").GetInt());
  hints_.clear();
  jsonw::Wrapper list = node.AtKey("hints");
  TARN_ASSIGN_OR_RETURN(int n, list.Len());
  for (int i = 0; i < n; ++i) {
    base::Result<SigHint> hint = NewSigHint(list.AtIndex(i));
    if (!hint.ok()) {
      G().GetLog()->Warning("Bad SigHint Loaded: %s", hint.error());
      continue;
    }
    hints_.insert_or_assign(hint->sigID.ToString(true), *hint);
  }
  return {};
}

std::optional<SigHint> SigHints::Lookup(const oxbeam1::SigID& id) const {
  auto it = hints_.find(id.ToString(true));
  if (it == hints_.end()) return std::nullopt;
  return it->second;
}

jsonw::Wrapper SigHints::MarshalToJSON() const {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  jsonw::Wrapper list = jsonw::Wrapper::NewArray(hints_.size());
  int i = 0;
  for (const auto& [id, hint] : hints_) (void)list.SetIndex(i++, hint.MarshalToJSON());  // within the made length
  (void)out.SetKey("version", jsonw::Wrapper::NewInt64(version_));
  (void)out.SetKey("hints", list);
  return out;
}

base::Error SigHints::Store(const base::Context& ctx) {
  logger::Logger& log = *G().GetLog();
  log.CDebugf(ctx, "+ SigHints.Store() for uid=%s", uid_);
  base::Error err;
  if (dirty_) {
    JSONLocalDb* db = G().GetLocalDb();
    err = db != nullptr ? db->Put(SigHintsKey(uid_), {}, MarshalToJSON()) : base::NewError("no local database");
    dirty_ = false;
  } else {
    log.CDebugf(ctx, "| SigHints.Store() skipped; wasn't dirty");
  }
  log.CDebugf(ctx, "- SigHints.Store() for uid=%s -> %v", uid_, ErrToOk(err));
  return err;
}

base::Error SigHints::Refresh(const base::Context& ctx) {
  base::Error err;
  TraceExit trace = G().CTrace(ctx, base::Format("Refresh SigHints for uid=%s", uid_), &err);
  std::shared_ptr<API> api = G().GetAPI();
  if (api == nullptr) return err = base::NewError("no API engine");
  APIArg arg;
  arg.Endpoint = "sig/hints";
  arg.SessionType = APISessionType::NONE;
  arg.Args = HTTPArgs{{"uid", S(uid_.String())}, {"low", I(version_)}};
  arg.NetContext = ctx;
  base::Result<APIRes> res = api->Get(arg);
  if (!res.ok()) return err = res.error();
  return err = RefreshWith(ctx, res->Body);
}

base::Error SigHints::RefreshWith(const base::Context& ctx, const jsonw::Wrapper& node) {
  base::Error err;
  TraceExit trace = G().CTrace(ctx, "RefreshWith", &err);
  base::Result<int> n = node.AtKey("hints").Len();
  if (!n.ok()) return err = n.error();
  if (*n == 0) {
    G().GetLog()->CDebugf(ctx, "| No changes; version %d was up-to-date", version_);
    return err;
  }
  if ((err = PopulateWith(node))) return err;
  dirty_ = true;
  return err;
}

base::Result<std::shared_ptr<SigHints>> NewSigHints(const jsonw::Wrapper& node, const oxbeam1::UID& uid, bool dirty,
                                                    GlobalContext& g) {
  auto hints = std::make_shared<SigHints>(&g, uid, dirty);
  TARN_RETURN_IF_ERROR(hints->PopulateWith(node));
  return hints;
}

base::Result<std::shared_ptr<SigHints>> LoadSigHints(const base::Context& ctx, const oxbeam1::UID& uid,
                                                     GlobalContext& g) {
  logger::Logger& log = *g.GetLog();
  log.CDebugf(ctx, "+ LoadSigHints(%s)", uid);
  JSONLocalDb* db = g.GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  TARN_ASSIGN_OR_RETURN(std::optional<jsonw::Wrapper> record, db->Get(SigHintsKey(uid)));
  base::Result<std::shared_ptr<SigHints>> hints = NewSigHints(record.value_or(jsonw::Wrapper()), uid, false, g);
  if (hints.ok()) log.CDebugf(ctx, "| SigHints loaded @v%d", (*hints)->Version());
  log.CDebugf(ctx, "- LoadSigHints(%s)", uid);
  return hints;
}

}  // namespace libob
