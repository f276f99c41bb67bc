#include "libob/apiengine/internal_engine.h"

#include <algorithm>

#include "base/format.h"
#include "jsonw/codec.h"
#include "libob/apiengine/redact.h"
#include "libob/apiengine/reply.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/http/date.h"
#include "libob/rpc_exim/app_status_error.h"
#include "libob/tables/version.h"
#include "libob/util/log_tags.h"

namespace libob {
namespace {

constexpr std::string_view kDefaultPrefix = "/_/api/1.0";
constexpr base::Duration kMaxSkew = base::kHour;
constexpr base::Duration kUpgradeWarningInterval = 3 * base::kMinute;
constexpr int kSessionExpired = 202;

const char kSessionExpiredContext[] = "your session has expired";

// Runs the finisher when the scope ends.
struct FinishAtExit {
  Finisher& finisher;
  ~FinishAtExit() { finisher(); }
};

}  // namespace

URL InternalAPIEngine::getURL(std::string_view endpoint) const {
  URL u = config().Url;
  const std::string prefix = config().Prefix.empty() ? std::string(kDefaultPrefix) : config().Prefix;
  u.Path = prefix + "/" + std::string(endpoint) + ".json";
  u.Fragment.clear();
  return u;
}

base::Result<APIRes> InternalAPIEngine::Get(const APIArg& arg) {
  Request req = PrepareGet(getURL(arg.Endpoint), arg);
  return DoRequest(arg, req);
}

base::Result<APIRes> InternalAPIEngine::Post(const APIArg& arg) {
  TARN_ASSIGN_OR_RETURN(Request req, PrepareMethodWithBody("POST", getURL(arg.Endpoint), arg));
  return DoRequest(arg, req);
}

base::Result<APIRes> InternalAPIEngine::PostJSON(const APIArg& arg) { return Post(arg); }

base::Result<APIRes> InternalAPIEngine::Delete(const APIArg& arg) {
  TARN_ASSIGN_OR_RETURN(Request req, PrepareMethodWithBody("DELETE", getURL(arg.Endpoint), arg));
  return DoRequest(arg, req);
}

base::Result<APIRes> InternalAPIEngine::PostRaw(const APIArg& arg, std::string_view content_type, std::string body) {
  Request req;
  req.Method = "POST";
  req.Url = getURL(arg.Endpoint);
  req.Body = std::move(body);
  if (!content_type.empty()) req.Header.Set("Content-Type", content_type);
  return DoRequest(arg, req);
}

base::Result<RawResponse> InternalAPIEngine::GetResp(const APIArg& arg) {
  Request req = PrepareGet(getURL(arg.Endpoint), arg);
  TARN_ASSIGN_OR_RETURN(SharedReply reply, doRequestShared(*this, arg, req, false));
  return RawResponse{reply.resp, reply.finisher};
}

base::Result<SessionTokens> InternalAPIEngine::sessionArgs(const APIArg& arg) {
  if (arg.SessionR != nullptr) return arg.SessionR->APIArgs();
  std::shared_ptr<LoginState> login = G().GetLoginState();
  if (login == nullptr) return LoginRequiredError();
  TARN_ASSIGN_OR_RETURN(std::optional<SessionTokens> tokens, login->SessionArgs("sessionArgs"));
  if (!tokens) return LoginRequiredError();
  return *tokens;
}

base::Error InternalAPIEngine::fixHeaders(const base::Context& ctx, const APIArg& arg, Request& req) {
  logger::Logger& log = *G().GetLog();
  const TorMode tor = G().GetEnv().GetTorMode();
  const bool required = arg.SessionType == APISessionType::REQUIRED;
  if (arg.SessionType != APISessionType::NONE) {
    SessionTokens tokens;
    base::Result<SessionTokens> got = sessionArgs(arg);
    if (got.ok()) {
      tokens = std::move(got).value();
    } else if (required) {
      log.CWarningf(ctx, "fixHeaders: session required, but error getting sessionArgs: %s", got.error());
      return got.error();
    } else {
      log.CDebugf(ctx, "fixHeaders: session optional, error getting sessionArgs: %s", got.error());
    }
    if (UseSession(tor)) {
      if (!tokens.session.empty()) {
        req.Header.Set("X-Oxbeam-Session", tokens.session);
      } else if (required) {
        log.CWarningf(ctx, "fixHeaders: need session, but session token empty");
        return InternalError("API request requires session, but session token empty");
      }
    }
    if (UseCSRF(tor)) {
      if (!tokens.csrf.empty()) {
        req.Header.Set("X-CSRF-Token", tokens.csrf);
      } else if (required) {
        log.CWarningf(ctx, "fixHeaders: need session, but session csrf empty");
        return InternalError("API request requires session, but session csrf empty");
      }
    }
  }
  if (UseHeaders(tor)) {
    req.Header.Set("User-Agent", UserAgent());
    req.Header.Set("X-Oxbeam-Client", base::Format("%s v%s windows", kClientName, VersionString()));
    if (std::string device = G().GetEnv().GetDeviceID().String(); !device.empty()) {
      req.Header.Set("X-Oxbeam-Device-ID", device);
    }
    if (std::string install = G().GetEnv().GetInstallID().String(); !install.empty()) {
      req.Header.Set("X-Oxbeam-Install-ID", install);
    }
    if (std::string tags = LogTagsToString(&ctx); !tags.empty()) req.Header.Set("X-Oxbeam-Log-Tags", tags);
  }
  return {};
}

base::Duration computeCriticalClockSkew(GlobalContext& g, const base::Context& ctx, std::string_view date) {
  if (date.empty()) return base::Duration();
  base::Result<base::Time> server = ParseRFC1123(date);
  if (!server.ok()) {
    g.GetLog()->CWarningf(ctx, "Failed to parse server time: %s", server.error());
    return base::Duration();
  }
  const base::Duration skew = *server - g.Clock().Now();
  return skew > kMaxSkew || skew < -kMaxSkew ? skew : base::Duration();
}

void InternalAPIEngine::updateCriticalClockSkewWarning(const base::Context& ctx, const Response& resp) {
  const int64_t skew = computeCriticalClockSkew(G(), ctx, resp.Header.Get("Date")).Nanoseconds();
  if (G().GetOutOfDateInfo().CriticalClockSkew == skew) return;
  G().UpdateOutOfDateInfo([&](oxbeam1::OutOfDateInfo& info, base::Time&) { info.CriticalClockSkew = skew; });
}

base::Error InternalAPIEngine::consumeHeaders(const base::Context& ctx, const Response& resp) {
  const std::string upgrade_to = resp.Header.Get("X-Oxbeam-Client-Upgrade-To");
  const std::string upgrade_uri = resp.Header.Get("X-Oxbeam-Upgrade-URI");
  std::string message = resp.Header.Get("X-Oxbeam-Upgrade-Message");
  if (!message.empty()) {
    base::Error err;
    message = DecodeUpgradeMessage(message, &err);
    if (err) G().GetLog()->CErrorf(ctx, "Failed to decode X-Oxbeam-Upgrade-Message header: %s", err);
  }
  updateCriticalClockSkewWarning(ctx, resp);
  if (upgrade_to.empty() && message.empty()) return {};

  const base::Time now = G().Clock().Now();
  bool notify = false;
  G().UpdateOutOfDateInfo([&](oxbeam1::OutOfDateInfo& info, base::Time& last_warning) {
    info.UpgradeTo = upgrade_to;
    info.UpgradeURI = upgrade_uri;
    info.CustomMessage = message;
    if (last_warning.IsZero() || now - last_warning > kUpgradeWarningInterval) {
      last_warning = now;
      notify = true;
    }
  });
  if (notify) {
    if (std::shared_ptr<NotifyRouter> router = G().GetNotifyRouter()) {
      router->HandleClientOutOfDate(upgrade_to, upgrade_uri, message);
    }
  }
  return {};
}

base::Error InternalAPIEngine::checkSessionExpired(const APIArg& arg, const AppStatus&) {
  logger::Logger& log = *G().GetLog();
  if (arg.SessionType == APISessionType::NONE) {
    log.Debug("api request to %q was made with session type NONE, but api server responded with bad sesion",
              arg.Endpoint);
    return base::Errorf("api endpoint %q requires session, APIArg for this request had session type NONE",
                        arg.Endpoint);
  }
  std::shared_ptr<LoginState> login = G().GetLoginState();
  const bool logged_in = arg.SessionR != nullptr ? arg.SessionR->IsLoggedIn() : login != nullptr && login->LoggedIn();
  if (!logged_in) return {};
  log.Debug("local session -> is logged in, remote -> not logged in.  invalidating local session:");
  if (arg.SessionR != nullptr) {
    arg.SessionR->Invalidate();
  } else {
    (void)login->InvalidateLocalSession("api - checkSessionExpired");  // a new login is needed either way
  }
  return ReloginRequiredError();
}

base::Error InternalAPIEngine::checkAppStatus(const APIArg& arg, const AppStatus& status) {
  const std::vector<int> accepted = arg.AppStatusCodes.empty() ? std::vector<int>{0} : arg.AppStatusCodes;
  if (std::find(accepted.begin(), accepted.end(), status.Code) != accepted.end()) return {};
  if (status.Code == kSessionExpired) TARN_RETURN_IF_ERROR(checkSessionExpired(arg, status));
  return AppStatusError(status.Code, status.Name, status.Desc, status.Fields);
}

base::Result<APIRes> InternalAPIEngine::doRequest(const APIArg& arg, Request& req) {
  TARN_ASSIGN_OR_RETURN(SharedReply reply, doRequestShared(*this, arg, req, true));
  FinishAtExit finish{reply.finisher};
  TARN_ASSIGN_OR_RETURN(auto status_and_app, ReplyStatus(*reply.json));
  auto& [status, app] = status_and_app;
  if (base::Error err = checkAppStatus(arg, app)) {
    G().GetLog()->Debug("- API call %s error: %s", arg.Endpoint, err);
    return err;
  }
  G().GetLog()->Debug("- API call %s success", arg.Endpoint);
  return APIRes{status, *reply.json, reply.resp->StatusCode, std::move(app)};
}

base::Error InternalAPIEngine::refreshSession(const APIArg& arg) {
  logger::Logger& log = *G().GetLog();
  log.Debug("| API call %s session expired, trying to refresh", arg.Endpoint);
  if (arg.SessionR != nullptr) return LoginRequiredError(kSessionExpiredContext);
  std::shared_ptr<LoginState> login = G().GetLoginState();
  base::Error err = login != nullptr ? login->LoginWithStoredSecret(G().GetEnv().GetUsername())
                                     : base::NewError("no login state");
  if (err) {
    log.Debug("| API call %s session refresh error: %s", arg.Endpoint, err);
    return LoginRequiredError(kSessionExpiredContext);
  }
  log.Debug("| API call %s session refreshed", arg.Endpoint);
  return {};
}

base::Result<APIRes> InternalAPIEngine::DoRequest(const APIArg& arg, Request& req) {
  base::Result<APIRes> res = doRequest(arg, req);
  if (res.ok() || !base::isType<ReloginRequiredError>(res.error())) return res;
  TARN_RETURN_IF_ERROR(refreshSession(arg));
  logger::Logger& log = *G().GetLog();
  log.Debug("| API call %s session refreshed, trying again", arg.Endpoint);
  // The body is held as text, so the request goes out again as it was.
  res = doRequest(arg, req);
  if (res.ok()) {
    log.Debug("| API call %s success after refresh", arg.Endpoint);
  } else if (base::isType<ReloginRequiredError>(res.error())) {
    log.Debug("| API call %s retry after refresh still asking for new session, bailing out", arg.Endpoint);
    return LoginRequiredError(kSessionExpiredContext);
  } else {
    log.Debug("| API call %s error after refresh: %s", arg.Endpoint, res.error());
  }
  return res;
}

base::Error InternalAPIEngine::decodeReply(const APIArg& arg, std::string_view body, APIResponseWrapper& reply) {
  TARN_RETURN_IF_ERROR(reply.UnmarshalJSON(body));
  const AppStatus* status = reply.GetAppStatus();
  return checkAppStatus(arg, status != nullptr ? *status : AppStatus());
}

base::Error InternalAPIEngine::getDecode(const APIArg& arg, APIResponseWrapper& reply) {
  logger::Logger& log = *G().GetLog();
  Request req = PrepareGet(getURL(arg.Endpoint), arg);
  base::Result<SharedReply> shared = doRequestShared(*this, arg, req, false);
  if (!shared.ok()) {
    log.Debug("| API GetDecode, GetResp error: %s", shared.error());
    return shared.error();
  }
  FinishAtExit finish{shared->finisher};
  TARN_ASSIGN_OR_RETURN(std::string body, shared->resp->Body->ReadAll());
  if (G().GetEnv().GetAPIDump() && !NeverDumped(arg.Endpoint)) {
    base::Result<jsonw::Value> parsed = jsonw::Parse(body, jsonw::Numbers::kAsText);
    log.Debug("| response body: %s", parsed.ok() ? DumpJSON(*parsed) : base::Format("[%d bytes]", body.size()));
  }
  if (base::Error err = reply.UnmarshalJSON(body)) {
    log.Debug("| API GetDecode, Decode error: %s", err);
    return err;
  }
  const AppStatus* status = reply.GetAppStatus();
  if (base::Error err = checkAppStatus(arg, status != nullptr ? *status : AppStatus())) {
    log.Debug("| API GetDecode, checkAppStatus error: %s", err);
    return err;
  }
  return {};
}

base::Error InternalAPIEngine::postDecode(const APIArg& arg, APIResponseWrapper& reply) {
  TARN_ASSIGN_OR_RETURN(Request req, PrepareMethodWithBody("POST", getURL(arg.Endpoint), arg));
  TARN_ASSIGN_OR_RETURN(SharedReply shared, doRequestShared(*this, arg, req, false));
  FinishAtExit finish{shared.finisher};
  TARN_ASSIGN_OR_RETURN(std::string body, shared.resp->Body->ReadAll());
  return decodeReply(arg, body, reply);
}

base::Error InternalAPIEngine::decodeWithRefresh(
    const APIArg& arg, APIResponseWrapper& reply, std::string_view label,
    base::Error (InternalAPIEngine::*once)(const APIArg&, APIResponseWrapper&)) {
  base::Error err = (this->*once)(arg, reply);
  if (!err || !base::isType<ReloginRequiredError>(err)) return err;
  TARN_RETURN_IF_ERROR(refreshSession(arg));
  logger::Logger& log = *G().GetLog();
  log.Debug("| API %s %s session refreshed, trying again", label, arg.Endpoint);
  err = (this->*once)(arg, reply);
  if (!err) {
    log.Debug("| API %s %s success after refresh", label, arg.Endpoint);
  } else if (base::isType<ReloginRequiredError>(err)) {
    log.Debug("| API %s %s retry after refresh still asking for new session, bailing out", label, arg.Endpoint);
    return LoginRequiredError(kSessionExpiredContext);
  } else {
    log.Debug("| API %s %s error after refresh: %s", label, arg.Endpoint, err);
  }
  return err;
}

base::Error InternalAPIEngine::GetDecode(const APIArg& arg, APIResponseWrapper& reply) {
  return decodeWithRefresh(arg, reply, "GetDecode", &InternalAPIEngine::getDecode);
}

base::Error InternalAPIEngine::PostDecode(const APIArg& arg, APIResponseWrapper& reply) {
  return decodeWithRefresh(arg, reply, "PostDecode", &InternalAPIEngine::postDecode);
}

base::Result<std::shared_ptr<InternalAPIEngine>> NewInternalAPIEngine(GlobalContext& g) {
  TARN_ASSIGN_OR_RETURN(ClientConfig config, GenClientConfigForInternalAPI(g.GetEnv(), *g.GetLog()));
  return std::make_shared<InternalAPIEngine>(&g, std::make_shared<const ClientConfig>(std::move(config)));
}

}  // namespace libob
