#include "libtarn/servicecn/oxbeam_service_cn.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "libob/username/normalized_username.h"
#include "libtarn/config/config.h"
#include "libtarn/config/context.h"
#include "libtarn/config/init_params.h"
#include "libtarn/daemonrpc/crypto_client.h"
#include "libtarn/daemonrpc/oxbeam_daemon_rpc.h"
#include "libtarn/localservice/crypto_local.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/localservice/oxbeam_daemon_local.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

constexpr std::string_view kDirPrefix = "dir:";

std::string ListText(const std::vector<libob::NormalizedUsername>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i].String();
  return out + "]";
}

// A block or metadata server given as host:port, rather than kept in memory
// or in a folder.
bool IsRemoteServer(const std::string& addr) {
  // "dir:/srv" and "memory" are local, and so is an empty address; any other text counts as
  // remote.
  return !addr.empty() && addr != "memory" && !addr.starts_with(kDirPrefix);
}

}  // namespace

base::Result<std::shared_ptr<Crypto>> oxbeamDaemon::NewCrypto(Config& config, const InitParams& params, Context& ctx,
                                                              std::shared_ptr<logger::Logger>) {
  libob::NormalizedUsername localUser = libob::NewNormalizedUsername(params.LocalUser);
  // The keys are made from the normalized name, so "U2" and "u2" give the same ones.
  if (!localUser.IsNil()) {
    return std::shared_ptr<Crypto>(std::make_shared<CryptoLocal>(
        config.Codec(), MakeLocalUserSigningKeyOrBust(localUser.String()),
        MakeLocalUserCryptPrivateKeyOrBust(localUser.String())));
  }
  return std::shared_ptr<Crypto>(NewCryptoClientRPC(config, ctx));
}

base::Result<std::shared_ptr<OxbeamService>> oxbeamDaemon::NewOxbeamService(Config& config, const InitParams& params,
                                                                            Context& ctx,
                                                                            std::shared_ptr<logger::Logger> log) {
  libob::NormalizedUsername localUser = libob::NewNormalizedUsername(params.LocalUser);
  if (localUser.IsNil()) {
    // The socket must be configured before GetSocket below can dial it.
    TARN_RETURN_IF_ERROR(ctx.ConfigureSocketInfo());
    // Without the service the program cannot work: start-up ends here, with
    // where it looked, rather than waiting on a connection that never comes.
    // The connection made stays cached for the client below.
    if (ServiceSocket socket = ctx.GetSocket(true); socket.err) return socket.err;
    return std::shared_ptr<OxbeamService>(
        NewOxbeamDaemonRPC(config, ctx, std::move(log), params.Debug, params.CreateZevedaDUInstance));
  }

  const std::vector<libob::NormalizedUsername>& names = localUsers();
  auto pos = std::find(names.begin(), names.end(), localUser);
  if (pos == names.end()) {
    return base::NewError(base::Format("user %s not in list %s", localUser, ListText(names)));
  }
  // The logger may be null. This only warns, and start-up goes on with the remote servers.
  if (log && (IsRemoteServer(params.BServerAddr) || IsRemoteServer(params.MDServerAddr))) {
    log->Warning("local user %s uses built-in keys with the servers %s and %s", localUser, params.BServerAddr,
                 params.MDServerAddr);
  }
  std::vector<LocalUser> users = BuiltInLocalUsers();
  std::vector<TeamInfo> teams = BuiltInLocalTeams(users);
  // The name's position picks the user, so localUsers() and BuiltInLocalUsers() must keep the same
  // order: "u10" is at position 9 and takes users[9].
  const oxbeam1::UID uid = users[static_cast<size_t>(pos - names.begin())].UID;

  const std::string& storage = params.LocalFavoriteStorage;
  // The match is exact, so "Memory" falls through to the error at the end.
  if (storage == "memory") return std::shared_ptr<OxbeamService>(NewOxbeamDaemonMemory(uid, users, teams, config.Codec()));
  // The size test refuses a bare "dir:", which would otherwise put the favorites at "/tarn_favs"
  // in the root. "dir:/tmp/x" gives "/tmp/x/tarn_favs".
  if (storage.starts_with(kDirPrefix) && storage.size() > kDirPrefix.size()) {
    std::string dbPath = storage.substr(kDirPrefix.size()) + "/tarn_favs";
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<OxbeamDaemonLocal> daemon,
                          NewOxbeamDaemonDisk(uid, users, teams, config.Codec(), dbPath));
    return std::shared_ptr<OxbeamService>(std::move(daemon));
  }
  return base::NewError("Can't user localuser without LocalFavoriteStorage being 'memory' or 'dir:/path/to/dir'");
}

}  // namespace libtarn
