/*
 * Builds the connections of the remote server clients. remoteConnectionOpts fills the shared
 * options, with rpcTagsFromContext supplying the call tags, and newRemoteTLSConnection combines
 * such options with root certificates and a log output made by loggerLogOutput.
 */
#include "libtarn/remote/remote_connection.h"

#include <map>
#include <string>

#include "backoff/backoff.h"
#include "libob/rpc_exim/rpc_errors.h"
#include "libob/socket/rpc_log.h"
#include "logger/loggerf.h"
#include "logger/tags.h"
#include "tarncrypto/root_certs.h"

namespace libtarn {
namespace {

// Turns the context's log tags into name and value pairs: a key named "ID" whose value is "abc"
// becomes {"ID": "abc"}. Keys without a value are left out, and if two keys share a name the later
// one wins. A context without tags gives none, not an empty map.
std::optional<std::map<std::string, std::string>> rpcTagsFromContext(const base::Context& ctx) {
  std::optional<logger::CtxLogTags> tags = logger::LogTagsFromContext(ctx);
  if (!tags) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [key, name] : *tags) {
    if (std::optional<std::string> value = key.Lookup(ctx)) out[name] = *value;
  }
  return out;
}

}  // namespace

rpc::ConnectionOpts remoteConnectionOpts(base::Duration reconnectWait, base::Clock& clock) {
  rpc::ConnectionOpts opts;
  opts.TagsFunc = rpcTagsFromContext;
  opts.WrapErrorFunc = libob::WrapError;
  // One back-off object serves every reconnect; a constant one keeps no state.
  auto reconnect = std::make_shared<backoff::ConstantBackOff>(reconnectWait);
  opts.ReconnectBackoff = [reconnect] { return std::make_unique<backoff::ConstantBackOff>(*reconnect); };
  // Only the address is kept, so the clock must outlive every connection that uses these options.
  opts.Clock = &clock;
  return opts;
}

std::shared_ptr<rpc::LogOutput> loggerLogOutput(std::shared_ptr<logger::Logger> log) {
  return std::make_shared<libob::LoggerLogOutput>(logger::Loggerf(std::move(log)));
}

std::shared_ptr<rpc::Connection> newRemoteTLSConnection(const std::string& addr,
                                                        std::shared_ptr<rpc::ErrorUnwrapper> unwrapper,
                                                        std::shared_ptr<rpc::ConnectionHandler> handler,
                                                        std::shared_ptr<rpc::LogFactory> logFactory,
                                                        std::shared_ptr<logger::Logger> log,
                                                        const rpc::ConnectionOpts& opts) {
  // The roots are looked up by the same address that is dialed.
  return rpc::NewTLSConnection(addr, tarncrypto::GetRootCerts(addr), std::move(unwrapper), std::move(handler),
                               std::move(logFactory), loggerLogOutput(std::move(log)), opts);
}

}  // namespace libtarn
