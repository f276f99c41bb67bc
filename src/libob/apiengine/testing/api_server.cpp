/*
 * Answers API calls over loopback HTTPS from a table of routes keyed by endpoint. Tests fill the
 * table through Replies, Handle and Drop; Serve records each request, then picks its answer from
 * the matching route. The mutex guards both the routes and the recorded calls, which the test and
 * the server's callback share.
 */
#include "libob/apiengine/testing/api_server.h"

#include "base/format.h"

namespace libob::testing {

namespace {

constexpr std::string_view kPrefix = "/_/api/1.0/";
constexpr std::string_view kSuffix = ".json";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // An escape is decoded only when two hex digits follow, otherwise the percent sign stays as
      // text. "x+y%21" gives "x y!", since 2 * 16 + 1 is 33.
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string EndpointOf(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (!target.starts_with(kPrefix) || !target.ends_with(kSuffix)) return {};
  target.remove_prefix(kPrefix.size());
  target.remove_suffix(kSuffix.size());
  return std::string(target);
}

std::map<std::string, std::string> DecodeForm(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    std::string_view pair = text.substr(0, text.find('&'));
    // The last pair has no ampersand after it, so the length is capped: "a=1&b=2" loses 4
    // characters, then the remaining 3.
    text.remove_prefix(std::min(text.size(), pair.size() + 1));
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    // Splitting comes before unescaping, so an escaped & or = stays inside its value. A repeated
    // key keeps its last value.
    out[Unescape(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
  }
  return out;
}

// server_ is the last member, so the mutex, routes and calls that the callback uses are built
// before it and destroyed after it.
FakeAPIServer::FakeAPIServer(const rpc_testing::TestCertificates& certs)
    : server_(certs, [this](const ServedRequest& req, ServedResponse& resp) { Serve(req, resp); }) {}

void FakeAPIServer::Replies(const std::string& endpoint, std::vector<std::string> bodies) {
  std::lock_guard lock(mu_);
  Route& r = routes_[endpoint];
  r.bodies.assign(bodies.begin(), bodies.end());
  // Fixed bodies and a handler exclude each other; whichever was set last counts.
  r.handler = nullptr;
}

void FakeAPIServer::Handle(const std::string& endpoint, APIHandler handler) {
  std::lock_guard lock(mu_);
  Route& r = routes_[endpoint];
  r.bodies.clear();
  r.handler = std::move(handler);
}

void FakeAPIServer::Drop(const std::string& endpoint, int n) {
  std::lock_guard lock(mu_);
  routes_[endpoint].drops = n;
}

std::vector<APICall> FakeAPIServer::Calls(std::string_view endpoint) {
  std::lock_guard lock(mu_);
  std::vector<APICall> out;
  for (const APICall& c : calls_) {
    if (endpoint.empty() || c.endpoint == endpoint) out.push_back(c);
  }
  return out;
}

std::string FakeAPIServer::OK(std::string_view members) {
  // The comma appears only when there are members: "a":1 follows the status as ,"a":1, and empty
  // input leaves the status alone.
  return base::Format(R"({"status":{"code":0,"name":"OK"}%s%s})", members.empty() ? "" : ",", members);
}

std::string FakeAPIServer::Status(int code, std::string_view name) {
  return base::Format(R"({"status":{"code":%d,"name":%q}})", code, name);
}

void FakeAPIServer::Serve(const ServedRequest& req, ServedResponse& resp) {
  APICall call;
  call.method = req.method;
  call.endpoint = EndpointOf(req.target);
  const size_t q = req.target.find('?');
  call.args = DecodeForm(req.method == "GET" ? (q == std::string::npos ? "" : req.target.substr(q + 1)) : req.body);
  call.session = req.headers.Get("X-Oxbeam-Session");
  call.csrf = req.headers.Get("X-CSRF-Token");

  APIHandler handler;
  std::string body;
  {
    std::lock_guard lock(mu_);
    // Recorded before the route is looked up, so calls answered with 404 or dropped are counted
    // too.
    calls_.push_back(call);
    auto it = routes_.find(call.endpoint);
    if (it == routes_.end() || (it->second.bodies.empty() && !it->second.handler)) {
      resp.code = 404;
      resp.reason = "Not Found";
      return;
    }
    Route& r = it->second;
    // A dropped call returns before a body is taken, so the queued replies are still there for the
    // retry.
    if (r.drops > 0) {
      --r.drops;
      resp.drop = true;
      return;
    }
    handler = r.handler;
    if (!handler) {
      body = r.bodies.front();
      // Bodies A and B answer three calls with A, B, B, as the last one is never removed.
      if (r.bodies.size() > 1) r.bodies.pop_front();
    }
  }
  // Called after the lock is released, so a handler may itself use Calls or Replies without
  // deadlock.
  if (handler) body = handler(call);
  resp.headers.Set("Content-Type", "application/json");
  resp.body = std::move(body);
}

}  // namespace libob::testing
