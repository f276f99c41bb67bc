// One call of an API engine: the endpoint, its arguments or JSON payload, the
// session it needs, what it accepts, and its deadlines and retries.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "jsonw/value.h"
#include "libob/api/http_args.h"
#include "libob/api/session_reader.h"

namespace libob {

enum class APISessionType { NONE = 0, OPTIONAL = 1, REQUIRED = 2 };

struct APIArg {
  // The endpoint name ("sig/post_auth") for the internal engine, a whole URL
  // for the external one.
  std::string Endpoint;
  URLValues uArgs;              // used only when Args is absent
  std::optional<HTTPArgs> Args;
  std::map<std::string, jsonw::Value> JSONPayload;
  APISessionType SessionType = APISessionType::NONE;
  std::shared_ptr<SessionReader> SessionR;  // absent: the process's login state
  std::vector<int> HTTPStatus;              // empty: only 200
  std::vector<int> AppStatusCodes;          // empty: only 0
  base::Duration InitialTimeout;            // 0: none given
  double RetryMultiplier = 0;               // 0: 1
  int RetryCount = 0;                       // below 2: one attempt
  std::optional<base::Context> NetContext;  // absent: a background context

  // Args as values when present, else uArgs.
  URLValues getHTTPArgs() const { return Args ? Args->ToValues() : uArgs; }
};

}  // namespace libob
