// The served side's table of protocols, by name.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "rpc/protocol.h"

namespace rpc {

// "protocol.method" split at the last dot; a name without a dot is all method.
std::pair<std::string_view, std::string_view> SplitMethodName(std::string_view name);

class ProtocolTable {
 public:
  // `wrap_error` is the transport's, for requests that cannot be routed.
  explicit ProtocolTable(WrapErrorFunc wrap_error) : wrap_error_(std::move(wrap_error)) {}

  // AlreadyRegisteredError when the name is taken; the first stays.
  // End-of-stream once the table is closed.
  base::Error RegisterProtocol(Protocol protocol);
  // Takes no more protocols and hands over those it has, for the caller to
  // drop where that is safe (a handler's captures may hold the last
  // reference to a transport). Requests being served keep theirs.
  std::vector<std::shared_ptr<const Protocol>> Close();

  struct ServeHandler {
    std::shared_ptr<const Protocol> protocol;
    const ServeHandlerDescription* method;
  };
  // The method of a full name, or ProtocolNotFoundError / MethodNotFoundError.
  base::Result<ServeHandler> FindServeHandler(std::string_view name) const;
  // A new argument holder for the method of a full name, or the lookup error.
  base::Result<Holder> getArg(std::string_view name) const;

  const WrapErrorFunc& wrap_error() const { return wrap_error_; }

 private:
  const WrapErrorFunc wrap_error_;
  mutable std::shared_mutex mu_;
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<const Protocol>, std::less<>> protocols_;
};

}  // namespace rpc
