// The client library's two API engines as the rest of the library calls
// them: API, for the system's own API server, and ExternalAPI, for outside
// sites. The global context holds one of each.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "jsonw/wrapper.h"
#include "libob/api/api_arg.h"
#include "libob/http/html.h"
#include "libob/http/message.h"

namespace libob {

// The "status" member of every reply of the API server; code 0 is success,
// 202 a session the server does not accept.
struct AppStatus {
  int Code = 0;
  std::string Name;
  std::string Desc;
  std::map<std::string, std::string> Fields;
};

// Reads an AppStatus from its JSON object.
base::Result<AppStatus> DecodeAppStatus(const jsonw::Wrapper& status);

struct APIRes {
  jsonw::Wrapper Status;
  jsonw::Wrapper Body;
  int HTTPStatus = 0;
  libob::AppStatus AppStatus;
};

// A caller's own reply record, decoded from the whole reply.
class APIResponseWrapper {
 public:
  virtual ~APIResponseWrapper() = default;
  virtual base::Error UnmarshalJSON(std::string_view json) = 0;
  virtual AppStatus* GetAppStatus() = 0;
};

// What the caller runs, once, when done with a response.
using Finisher = std::function<void()>;

struct RawResponse {
  std::shared_ptr<Response> resp;
  Finisher finisher;
};

class API {
 public:
  virtual ~API() = default;
  virtual base::Result<APIRes> Delete(const APIArg& arg) = 0;
  virtual base::Result<APIRes> Get(const APIArg& arg) = 0;
  virtual base::Error GetDecode(const APIArg& arg, APIResponseWrapper& reply) = 0;
  virtual base::Result<RawResponse> GetResp(const APIArg& arg) = 0;
  virtual base::Result<APIRes> Post(const APIArg& arg) = 0;
  virtual base::Error PostDecode(const APIArg& arg, APIResponseWrapper& reply) = 0;
  virtual base::Result<APIRes> PostJSON(const APIArg& arg) = 0;
  // The body as given, with the content type when not empty; the record's
  // arguments and payload are not sent.
  virtual base::Result<APIRes> PostRaw(const APIArg& arg, std::string_view content_type, std::string body) = 0;
};

struct ExternalAPIRes {
  int HTTPStatus = 0;
  jsonw::Wrapper Body;
};

struct ExternalHTMLRes {
  int HTTPStatus = 0;
  HTMLDocument Doc;
};

struct ExternalTextRes {
  int HTTPStatus = 0;
  std::string Body;
};

// Every call's Endpoint is a whole URL.
class ExternalAPI {
 public:
  virtual ~ExternalAPI() = default;
  virtual base::Result<ExternalAPIRes> Get(const APIArg& arg) = 0;
  virtual base::Result<ExternalHTMLRes> GetHTML(const APIArg& arg) = 0;
  virtual base::Result<ExternalTextRes> GetText(const APIArg& arg) = 0;
  virtual base::Result<ExternalAPIRes> Post(const APIArg& arg) = 0;
  virtual base::Result<ExternalHTMLRes> PostHTML(const APIArg& arg) = 0;
};

}  // namespace libob
