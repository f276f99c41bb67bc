#include "libtarn/init/servers.h"

#include <string_view>

#include "libtarn/bserver/bserver_disk.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/config/config.h"
#include "libtarn/init/remote_configs.h"
#include "libtarn/keys/key_server_local.h"
#include "libtarn/mdserver/mdserver_disk.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

constexpr std::string_view kMemory = "memory";
constexpr std::string_view kDirPrefix = "dir:";

// The path of a "dir:" address, or none.
std::optional<std::string> dirPath(const std::string& addr) {
  if (addr.size() <= kDirPrefix.size() || !addr.starts_with(kDirPrefix)) return std::nullopt;
  return addr.substr(kDirPrefix.size());
}

std::string join(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

}  // namespace

bool isLocalServerAddress(const std::string& addr) { return addr == kMemory || dirPath(addr).has_value(); }

base::Result<std::shared_ptr<MDServer>> makeMDServer(Config& config, const std::string& mdserverAddr,
                                                     std::shared_ptr<rpc::LogFactory> rpcLogFactory,
                                                     std::shared_ptr<logger::Logger> log) {
  if (mdserverAddr == kMemory) {
    log->Debug("Using in-memory mdserver");
    TARN_ASSIGN_OR_RETURN(auto server, NewMDServerMemory(std::make_shared<mdServerLocalConfigAdapter>(config)));
    return std::shared_ptr<MDServer>(std::move(server));
  }
  if (mdserverAddr.empty()) return base::NewError("Empty MD server address");
  if (std::optional<std::string> dir = dirPath(mdserverAddr)) {
    log->Debug("Using on-disk mdserver at %s", *dir);
    TARN_ASSIGN_OR_RETURN(auto server,
                          NewMDServerDir(std::make_shared<mdServerLocalConfigAdapter>(config), join(*dir, "tarn_md")));
    return std::shared_ptr<MDServer>(std::move(server));
  }
  log->Debug("Using remote mdserver %s", mdserverAddr);
  return std::shared_ptr<MDServer>(NewMDServerRemote(std::make_shared<mdServerRemoteConfigAdapter>(config),
                                                     mdserverAddr, std::move(rpcLogFactory)));
}

base::Result<std::shared_ptr<KeyServer>> makeKeyServer(Config& config, const std::string& keyserverAddr,
                                                       std::shared_ptr<logger::Logger> log) {
  if (keyserverAddr == kMemory) {
    log->Debug("Using in-memory keyserver");
    TARN_ASSIGN_OR_RETURN(auto server, NewKeyServerMemory(config));
    return std::shared_ptr<KeyServer>(std::move(server));
  }
  if (keyserverAddr.empty()) return base::NewError("Empty key server address");
  if (std::optional<std::string> dir = dirPath(keyserverAddr)) {
    log->Debug("Using on-disk keyserver at %s", *dir);
    TARN_ASSIGN_OR_RETURN(auto server, NewKeyServerDir(config, join(*dir, "tarn_key")));
    return std::shared_ptr<KeyServer>(std::move(server));
  }
  log->Debug("Using remote keyserver %s (same as mdserver)", keyserverAddr);
  if (auto keyServer = std::dynamic_pointer_cast<KeyServer>(config.MDServer())) return keyServer;
  return base::NewError("MD server is not a key server");
}

base::Result<std::shared_ptr<BlockServer>> makeBlockServer(Config& config, const std::string& bserverAddr,
                                                           std::shared_ptr<rpc::LogFactory> rpcLogFactory,
                                                           std::shared_ptr<logger::Logger> log) {
  if (bserverAddr == kMemory) {
    log->Debug("Using in-memory bserver");
    return std::shared_ptr<BlockServer>(NewBlockServerMemory(config.MakeLogger("BSM")));
  }
  if (bserverAddr.empty()) return base::NewError("Empty block server address");
  if (std::optional<std::string> dir = dirPath(bserverAddr)) {
    log->Debug("Using on-disk bserver at %s", *dir);
    return std::shared_ptr<BlockServer>(
        std::make_shared<BlockServerDisk>(config.Codec(), config.MakeLogger("BSD"), join(*dir, "tarn_block"), nullptr));
  }
  log->Debug("Using remote bserver %s", bserverAddr);
  return std::shared_ptr<BlockServer>(NewBlockServerRemote(std::make_shared<blockServerRemoteConfigAdapter>(config),
                                                           bserverAddr, std::move(rpcLogFactory)));
}

}  // namespace libtarn
