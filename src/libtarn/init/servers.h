// The metadata, key and block servers from their addresses: "memory", "dir:"
// and a path (subfolders tarn_md, tarn_key, tarn_block), or anything else as
// a remote "host:port"; an empty address is refused.
//
// Their names tell the write journal its journals from those of other
// servers: "memory" servers are new at every start; the folder of "dir:"
// servers keeps its ID in the file tarn_servers_id, made the first time; a
// remote server is its address.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "libtarn/journal/server_set.h"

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

// For addresses that made servers.
base::Result<ServerSet> nameServers(const std::string& mdserverAddr, const std::string& bserverAddr);

// The ID of the servers kept in `dir`, made when it has none; two programs
// making it at once get the same.
base::Result<std::string> folderServersID(const std::string& dir);

}  // namespace libtarn
