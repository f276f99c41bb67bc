// The metadata, key and block servers from their addresses: "memory", "dir:"
// and a path (subfolders tarn_md, tarn_key, tarn_block), or anything else as
// a remote "host:port"; an empty address is refused.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace logger {
class Logger;
}
namespace rpc {
class LogFactory;
}

namespace libtarn {

class BlockServer;
class Config;
class KeyServer;
class MDServer;

// "memory" and "dir:" followed by at least one character.
bool isLocalServerAddress(const std::string& addr);

base::Result<std::shared_ptr<MDServer>> makeMDServer(Config& config, const std::string& mdserverAddr,
                                                     std::shared_ptr<rpc::LogFactory> rpcLogFactory,
                                                     std::shared_ptr<logger::Logger> log);
base::Result<std::shared_ptr<KeyServer>> makeKeyServer(Config& config, const std::string& keyserverAddr,
                                                       std::shared_ptr<logger::Logger> log);
base::Result<std::shared_ptr<BlockServer>> makeBlockServer(Config& config, const std::string& bserverAddr,
                                                           std::shared_ptr<rpc::LogFactory> rpcLogFactory,
                                                           std::shared_ptr<logger::Logger> log);

}  // namespace libtarn
