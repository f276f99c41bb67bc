/*
 * Builds HTTP requests from call records, sends them with deadlines and retries, and checks the
 * replies. A prepared request goes to doRequestShared, which lets the engine fix its headers,
 * picks a client, runs the attempts, and then checks headers and status before it parses any JSON.
 * On success the reply carries a finisher that the caller runs when done; on a failure after
 * sending, it is run here.
 */
#include "libob/apiengine/base_engine.h"

#include <algorithm>
#include <atomic>

#include "base/fatal.h"
#include "base/format.h"
#include "jsonw/codec.h"
#include "libob/apiengine/redact.h"
#include "libob/errors/general_errors.h"
#include "libob/util/log_tags.h"
#include "libob/util/trace.h"

namespace libob {
namespace {

constexpr int kNotConnected = 1;
constexpr base::Duration kOfflineTimeout = 5 * base::kSecond;

// The cancel function ends the attempt's deadline context and is empty when the request was sent
// without one.
struct Attempt {
  std::unique_ptr<Response> resp;
  base::CancelFunc cancel;
};

// Without a monitor the process counts as online.
bool Offline(GlobalContext& g, const base::Context& ctx) {
  std::shared_ptr<ConnectivityMonitor> monitor = g.GetConnectivityMonitor();
  return monitor != nullptr && monitor->IsConnected(ctx) == kNotConnected;
}

// RetryCount is the total number of attempts: 3 means three, 0 or 1 means one. With a first
// timeout of 2 seconds and a multiplier of 1.5, three attempts get 2, 3 and 4.5 seconds, each
// scaled by CITimeMultiplier.
base::Result<Attempt> doRetry(const base::Context& ctx, Requester& api, const APIArg& arg, const Client& cli,
                              const Request& req) {
  GlobalContext& g = api.G();
  base::Duration initial = arg.InitialTimeout;
  int retry_count = arg.RetryCount;
  // Offline, the caller's settings give way to a single short attempt.
  if (Offline(g, ctx)) {
    initial = kOfflineTimeout;
    retry_count = 0;
  }
  // With neither a timeout nor retries asked for, the request runs under the caller's context
  // alone and its error is returned unwrapped.
  if (initial == base::Duration() && retry_count == 0) {
    TARN_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp, cli.cli->Do(ctx, req));
    return Attempt{std::move(resp), nullptr};
  }
  base::Duration timeout = initial != base::Duration() ? initial : cli.Timeout;
  const int attempts = retry_count >= 2 ? retry_count : 1;
  const double multiplier = arg.RetryMultiplier != 0 ? arg.RetryMultiplier : 1;
  base::Error last;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) g.GetLog()->CDebugf(ctx, "retry attempt %d of %d for %s", i, attempts, arg.Endpoint);
    // The scaling applies only to this attempt's deadline and is not stored in timeout, so it does
    // not compound over the retries.
    auto [attempt_ctx, cancel] = ctx.WithTimeout(timeout * CITimeMultiplier(g), g.Clock());
    base::Result<std::unique_ptr<Response>> resp = cli.cli->Do(attempt_ctx, req);
    // The cancel function is handed on, not called, so the context stays live until the finisher
    // runs.
    if (resp.ok()) return Attempt{std::move(resp).value(), cancel};
    cancel();
    last = resp.error();
    timeout = base::Duration(static_cast<int64_t>(static_cast<double>(timeout.Nanoseconds()) * multiplier));
    // Asked again after each failure, since the connection may have dropped meanwhile and further
    // attempts would only use up their timeouts.
    if (Offline(g, ctx)) {
      g.GetLog()->CDebugf(ctx, "retry loop aborting since chat went offline");
      break;
    }
    // Request bodies are held as text, so every attempt sends the same one.
  }
  return base::Errorf("doRetry failed, attempts: %d, timeout %s, last err: %s", attempts, timeout.String(), last);
}

// Runs `fn` the first time it is called.
Finisher Once(std::function<void()> fn) {
  // Copies of a finisher share this flag, so fn runs once whichever copy is called; the atomic
  // exchange keeps that true for simultaneous calls.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, fn = std::move(fn)] {
    if (!done->exchange(true)) fn();
  };
}

}  // namespace

Request BaseAPIEngine::PrepareGet(URL url, const APIArg& arg) {
  // Replaces any query the URL already had.
  url.RawQuery = EncodeValues(arg.getHTTPArgs());
  Request req;
  req.Method = "GET";
  req.Url = std::move(url);
  return req;
}

base::Result<Request> BaseAPIEngine::PrepareMethodWithBody(std::string method, URL url, const APIArg& arg) {
  const URLValues values = arg.getHTTPArgs();
  if (!values.empty() && !arg.JSONPayload.empty()) {
    base::Fatal("PrepareMethodWithBody: Malformed APIArg: Both HTTP args and JSONPayload set on request.");
  }
  Request req;
  req.Method = std::move(method);
  req.Url = std::move(url);
  // With neither payload nor arguments the form branch is taken, which gives an empty body with
  // the form content type.
  if (!arg.JSONPayload.empty()) {
    jsonw::Value payload = jsonw::Value::NewObject();
    for (const auto& [k, v] : arg.JSONPayload) (*payload.object())[k] = v;
    TARN_ASSIGN_OR_RETURN(req.Body, jsonw::Encode(payload));
    req.Header.Set("Content-Type", "application/json");
  } else {
    req.Body = EncodeValues(values);
    req.Header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  }
  return req;
}

Client BaseAPIEngine::getCli(bool cookied) {
  // Held while a client is made too, so two threads cannot both create one for the same key.
  std::lock_guard lock(clientsMu_);
  auto it = clients_.find(cookied);
  if (it != clients_.end()) return it->second;
  G().GetLog()->Debug("| Cli wasn't found; remaking for cookied=%v", cookied);
  Client cli = NewClient(G().GetEnv(), config_, cookied);
  clients_[cookied] = cli;
  return cli;
}

base::Error checkHTTPStatus(const APIArg& arg, const Response& resp) {
  // A given list replaces the default: with {404}, a 200 is an error.
  const std::vector<int> accepted = arg.HTTPStatus.empty() ? std::vector<int>{200} : arg.HTTPStatus;
  if (std::find(accepted.begin(), accepted.end(), resp.StatusCode) != accepted.end()) return {};
  return APIError(resp.Status, resp.StatusCode);
}

base::Result<SharedReply> doRequestShared(Requester& api, const APIArg& arg, Request& req, bool want_json) {
  GlobalContext& g = api.G();
  // Refused before anything is logged or sent.
  if (!UseSession(g.GetEnv().GetTorMode()) && arg.SessionType == APISessionType::REQUIRED) {
    return TorSessionRequiredError();
  }
  logger::Logger& log = *g.GetLog();
  const base::Context ctx = WithLogTag(arg.NetContext.value_or(base::Context::Background()), "API");
  const std::string method = req.Method;
  const std::string url = req.Url.String();
  log.CDebugf(ctx, "+ API %s %s", method, url);
  if (base::Error err = api.fixHeaders(ctx, arg, req)) {
    log.CDebugf(ctx, "- API %s %s: fixHeaders error: %s", method, url, err);
    return err;
  }
  Client cli = api.getCli(arg.SessionType != APISessionType::NONE);

  // The closing log line reads these three by reference, so they are declared before it and
  // updated as the call proceeds.
  base::Error result;
  std::string status;
  size_t json_bytes = 0;
  TraceExit closing([&] {
    log.CDebugf(ctx, "- API %s %s: err=%s, status=%q, jsonwBytes=%d", method, url, ErrToOk(result), status,
                json_bytes);
  });
  const bool dump = g.GetEnv().GetAPIDump() && !NeverDumped(arg.Endpoint);
  if (dump) {
    log.CDebugf(ctx, "| full request: json:%s querystring:%s", DumpPayload(arg.JSONPayload),
                DumpValues(arg.getHTTPArgs()));
  }
  std::unique_ptr<ReportingTimer> timer;
  if (const TimerSet* timers = g.GetTimers()) timer = timers->Start(api.isExternal() ? TimerXAPI : TimerAPI);

  base::Result<Attempt> attempt = doRetry(ctx, api, arg, cli, req);
  std::shared_ptr<Response> resp;
  base::CancelFunc cancel;
  if (attempt.ok()) {
    // Shared from here on, because both the finisher and the reply hold the response.
    resp = std::move(attempt->resp);
    cancel = attempt->cancel;
  }
  // Captures by value, so it still works after this function has returned.
  Finisher finisher = Once([resp, cancel] {
    if (resp != nullptr) (void)DiscardAndCloseBody(resp.get());  // the body is in memory; closing cannot fail
    if (cancel) cancel();
  });
  // Reported before the outcome is looked at, so failed calls are timed too; the time covers all
  // attempts but not the parsing.
  if (timer != nullptr) timer->Report(method + " " + arg.Endpoint);
  // Every failure from here on goes through this, which releases the response and records the
  // error for the closing log line.
  auto fail = [&](base::Error err) -> base::Result<SharedReply> {
    finisher();
    result = err;
    return err;
  };
  if (!attempt.ok()) return fail(APINetError(attempt.error()));

  status = resp->Status;
  // Comes before the status check, so the engine also sees the headers of a reply that is then
  // rejected.
  if (base::Error err = api.consumeHeaders(ctx, *resp)) return fail(err);
  if (base::Error err = checkHTTPStatus(arg, *resp)) return fail(err);

  // The finisher has not run yet; without want_json the body is left unread for the caller.
  SharedReply reply{resp, finisher, std::nullopt};
  if (want_json) {
    base::Result<std::string> body = resp->Body->ReadAll();
    if (!body.ok()) return fail(base::Errorf("Error in parsing JSON reply from server: %s", body.error()));
    json_bytes = body->size();
    base::Result<jsonw::Value> value = jsonw::Parse(*body, jsonw::Numbers::kAsText);
    if (!value.ok()) return fail(base::Errorf("Error in parsing JSON reply from server: %s", value.error()));
    if (dump) log.CDebugf(ctx, "| full reply: %s", DumpJSON(*value));
    reply.json = jsonw::Wrapper(std::move(value).value());
  }
  return reply;
}

}  // namespace libob
