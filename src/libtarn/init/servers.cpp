/*
 * Turns server addresses into servers and into names that tell one set of servers from another.
 * The make functions test an address in the same order: memory, empty, folder, and anything left
 * is remote. A remote key server is the metadata server already set in the registry, so that one
 * must be made and set first. Naming follows the same address forms: a random ID for memory, an ID
 * kept in a file for a folder, the address itself for a remote server. Programs that create the
 * file at the same moment agree on the ID, because only one can give its file the final name.
 */
#include "libtarn/init/servers.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "crypto/entropy/source.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/path.h"
#include "ioutil/replace_file.h"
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

// Compared exactly and with case, so "Memory" is taken for a remote address.
constexpr std::string_view kMemory = "memory";
constexpr std::string_view kDirPrefix = "dir:";

// The path of a "dir:" address, or none.
std::optional<std::string> dirPath(const std::string& addr) {
  // The `<=` also turns down a bare "dir:", so a path returned from here is never empty: "dir:/p"
  // gives "/p".
  if (addr.size() <= kDirPrefix.size() || !addr.starts_with(kDirPrefix)) return std::nullopt;
  return addr.substr(kDirPrefix.size());
}

// Adds a slash only where one is missing: "/srv" and "/srv/" both give "/srv/tarn_md".
std::string join(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

constexpr std::string_view kServersIDFile = "tarn_servers_id";
constexpr size_t kServersIDBytes = 16;

base::Result<std::string> randomID() {
  std::vector<uint8_t> id(kServersIDBytes);
  TARN_RETURN_IF_ERROR(entropy::ReadFull(entropy::System(), id));
  // Two lower-case digits per byte, so 16 bytes make 32 characters, all from the set
  // parseServersID accepts.
  return base::Format("%x", id);
}

// The file's ID: hex digits, a line end allowed.
base::Result<std::string> parseServersID(const std::string& path, const base::Bytes& content) {
  std::string id = content.str();
  // Drops a single line end: "ab12\n" gives "ab12", while a file with only a line end becomes
  // empty and is refused. Upper-case digits are refused too; the length is not checked.
  if (id.ends_with('\n')) id.pop_back();
  const bool hex = !id.empty() && id.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hex) {
    // A damaged file is reported, not replaced: a new ID would make the same servers look like
    // different ones.
    return base::NewError(base::Format("%s holds no servers ID (hex digits); remove it to make a new one", path));
  }
  return id;
}

// Writes a new ID into `path` unless someone did: the file appears whole or
// not at all.
base::Error makeServersID(const std::string& path) {
  TARN_ASSIGN_OR_RETURN(std::string id, randomID());
  TARN_ASSIGN_OR_RETURN(ioutil::Replacement file, ioutil::Replacement::Begin(path, 0600, ioutil::Perm::kExact));
  // The content is complete before the file gets its final name, so a reader never sees half an
  // ID.
  TARN_RETURN_IF_ERROR(file.Write(base::AsBytes(id + "\n")));
  TARN_RETURN_IF_ERROR(file.Keep());
  // link fails when `path` exists, where a rename would overwrite it; so the first maker wins and
  // its ID stays. errno is saved at once because the Remove below may change it.
  const int linked = ::link(file.temp_path().c_str(), path.c_str()) == 0 ? 0 : errno;
  (void)ioutil::Remove(file.temp_path());
  // EEXIST counts as success: another maker was faster, and the caller reads that maker's ID from
  // the file.
  if (linked != 0 && linked != EEXIST) return base::Error(ioutil::LinkError("link", file.temp_path(), path, linked));
  return ioutil::SyncFolder(std::string(ioutil::Dir(path)));
}

// An address as people read it: a "dir:" path made absolute.
std::string shownAddress(const std::string& addr) {
  // For display only; the ID never depends on it. With /tmp/x as the current folder, "dir:moved"
  // is shown as "dir:/tmp/x/moved". If the path can't be made absolute, the address is shown as
  // given.
  std::optional<std::string> dir = dirPath(addr);
  if (!dir) return addr;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(*dir, ec);
  return ec ? addr : std::string(kDirPrefix) + absolute.lexically_normal().string();
}

// A memory address gets a fresh ID at each call, so even the two servers of one set differ. A
// folder's name holds its ID but not its path, so it survives a move.
base::Result<std::string> serverID(const std::string& addr) {
  if (addr == kMemory) {
    TARN_ASSIGN_OR_RETURN(std::string id, randomID());
    return std::string(kMemory) + "-" + id;
  }
  if (std::optional<std::string> dir = dirPath(addr)) {
    TARN_ASSIGN_OR_RETURN(std::string id, folderServersID(*dir));
    return std::string(kDirPrefix) + id;
  }
  return addr;
}

}  // namespace

bool isLocalServerAddress(const std::string& addr) { return addr == kMemory || dirPath(addr).has_value(); }

base::Result<std::string> folderServersID(const std::string& dir) {
  const std::string path = join(dir, kServersIDFile);
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(dir, 0700));
  base::Result<base::Bytes> have = ioutil::ReadFile(path);
  // Only a missing file leads to a new ID; another read error, such as denied permission, is
  // returned and nothing is written.
  if (!have.ok() && ioutil::IsNotExist(have.error())) {
    TARN_RETURN_IF_ERROR(makeServersID(path));
    // Read again rather than using the ID just made, since another program's file may have won.
    have = ioutil::ReadFile(path);
  }
  if (!have.ok()) return have.error();
  return parseServersID(path, *have);
}

// Naming a "dir:" server is not a pure lookup: it creates the folder and its ID file if they are
// missing. Two equal folder addresses read the same file and get equal IDs.
base::Result<ServerSet> nameServers(const std::string& mdserverAddr, const std::string& bserverAddr) {
  ServerSet servers{.MDServer = shownAddress(mdserverAddr), .BlockServer = shownAddress(bserverAddr)};
  TARN_ASSIGN_OR_RETURN(servers.MDServerID, serverID(mdserverAddr));
  TARN_ASSIGN_OR_RETURN(servers.BlockServerID, serverID(bserverAddr));
  return servers;
}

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
    // Each kind of server has its own subfolder, so all three can share one "dir:" address.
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
  // The address is only logged; the metadata server decides where requests go. The cast gives null
  // both when no metadata server is set and when it is not a key server, so both end in the error
  // below.
  if (auto keyServer = std::dynamic_pointer_cast<KeyServer>(config.MDServer())) return keyServer;
  return base::NewError("MD server is not a key server");
}

base::Result<std::shared_ptr<BlockServer>> makeBlockServer(Config& config, const std::string& bserverAddr,
                                                           std::shared_ptr<rpc::LogFactory> rpcLogFactory,
                                                           std::shared_ptr<logger::Logger> log) {
  if (bserverAddr == kMemory) {
    log->Debug("Using in-memory bserver");
    // The server logs through its own logger from the registry; `log` serves only for the choice
    // made here.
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
