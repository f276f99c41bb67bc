// FakeAPIServer: a loopback HTTPS stand-in for the API server. Each endpoint
// answers with the JSON body a test sets (in order, the last one staying), or
// with a handler's; an endpoint without an answer gets HTTP 404. Every call is
// recorded with its arguments and session headers, for the tests of the code
// that calls the server.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libob/http/testing/servers.h"
#include "rpc/testing/test_certs.h"

namespace libob::testing {

struct APICall {
  std::string method;
  std::string endpoint;                     // "sesscheck"
  std::map<std::string, std::string> args;  // the query of a GET, the form of a POST
  std::string session;                      // the session-token header, empty when absent
  std::string csrf;                         // the CSRF header
};

// The JSON body of a call's answer.
using APIHandler = std::function<std::string(const APICall&)>;

class FakeAPIServer {
 public:
  explicit FakeAPIServer(const rpc_testing::TestCertificates& certs);

  // The body for every later call of the endpoint.
  void Reply(const std::string& endpoint, std::string body) { Replies(endpoint, {std::move(body)}); }
  // The bodies for the next calls, in order; the last one stays.
  void Replies(const std::string& endpoint, std::vector<std::string> bodies);
  void Handle(const std::string& endpoint, APIHandler handler);
  // The next n calls of the endpoint get their connection closed unanswered.
  void Drop(const std::string& endpoint, int n);

  // Every call so far, or those of one endpoint.
  std::vector<APICall> Calls(std::string_view endpoint = {});
  size_t Count(std::string_view endpoint) { return Calls(endpoint).size(); }

  std::string address() const { return server_.address(); }

  // A reply body with status code 0 and the given members ("\"a\":1,\"b\":2").
  static std::string OK(std::string_view members = {});
  // A reply body with an application status code.
  static std::string Status(int code, std::string_view name = "ERROR");

 private:
  struct Route {
    std::deque<std::string> bodies;
    APIHandler handler;
    int drops = 0;
  };
  void Serve(const ServedRequest& req, ServedResponse& resp);

  std::mutex mu_;
  std::map<std::string, Route, std::less<>> routes_;
  std::vector<APICall> calls_;
  HTTPTestServer server_;
};

// The endpoint of an API path ("/_/api/1.0/key/fetch_private.json" gives
// "key/fetch_private"); empty for other paths.
std::string EndpointOf(std::string_view target);

// Form or query text decoded ("a=1&b=x+y%21").
std::map<std::string, std::string> DecodeForm(std::string_view text);

}  // namespace libob::testing
