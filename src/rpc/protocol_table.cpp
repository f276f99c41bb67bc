/*
 * Keeps the registered protocols by name and finds the handler for a full method name.
 * Registration and closing take the lock exclusively, while lookups share it. Once closed, the
 * table is empty and takes no new protocols.
 */
#include "rpc/protocol_table.h"

#include <mutex>

#include "rpc/errors.h"

namespace rpc {

std::pair<std::string_view, std::string_view> SplitMethodName(std::string_view name) {
  // Protocol names contain dots themselves, so the last one separates: "test.1.arith.add" gives
  // "test.1.arith" and "add". A name without a dot gets an empty protocol name.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string_view(), name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

base::Error ProtocolTable::RegisterProtocol(Protocol protocol) {
  std::unique_lock lock(mu_);
  if (closed_) return base::EndOfStream();
  if (protocols_.contains(protocol.Name)) return AlreadyRegisteredError(protocol.Name);
  // Copied because the protocol itself is moved from in the same call that needs its name as the
  // key.
  std::string name = protocol.Name;
  protocols_.emplace(std::move(name), std::make_shared<const Protocol>(std::move(protocol)));
  return {};
}

std::vector<std::shared_ptr<const Protocol>> ProtocolTable::Close() {
  std::vector<std::shared_ptr<const Protocol>> protocols;
  std::unique_lock lock(mu_);
  closed_ = true;
  for (auto& [name, protocol] : protocols_) protocols.push_back(std::move(protocol));
  protocols_.clear();
  return protocols;
}

base::Result<ProtocolTable::ServeHandler> ProtocolTable::FindServeHandler(std::string_view name) const {
  const auto [protocol_name, method_name] = SplitMethodName(name);
  std::shared_lock lock(mu_);
  auto protocol = protocols_.find(protocol_name);
  if (protocol == protocols_.end()) return ProtocolNotFoundError(std::string(protocol_name));
  auto method = protocol->second->Methods.find(method_name);
  if (method == protocol->second->Methods.end()) {
    return MethodNotFoundError(std::string(protocol_name), std::string(method_name));
  }
  // The shared pointer keeps the protocol alive, so the method pointer stays valid after the lock
  // is released and even after Close.
  return ServeHandler{protocol->second, &method->second};
}

base::Result<Holder> ProtocolTable::getArg(std::string_view name) const {
  TARN_ASSIGN_OR_RETURN(ServeHandler handler, FindServeHandler(name));
  return handler.method->MakeArg ? handler.method->MakeArg() : Holder();
}

}  // namespace rpc
