// The components of other parts of the client library that the global context
// holds, as interfaces with the operations the context itself calls. Each part
// supplies its implementation through the makers below; a maker that is not
// set leaves its slot empty, and the context carries on without it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/secret_buffer.h"
#include "libob/api/api.h"
#include "libob/api/session_reader.h"
#include "libob/assertion/assertion_context.h"
#include "libob/lkshalves/halves.h"
#include "libob/services/service_type.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/ui.h"
#include "protocol/oxbeam1/upak.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace oxbeam1 {
struct LoadTeamArg;
struct TeamData;
struct TeamName;
struct UserVersion;
}  // namespace oxbeam1

namespace pellum {
class InBandMessage;
class MsgID;
class OutOfBandMessage;
class ProtocolState;
}  // namespace pellum

namespace pvl {
struct PvlUnparsed;
}

namespace rpc {
class LogFactory;
}

namespace libob {

class GlobalContext;

class Account;
class GenericKey;
class LoginContext;
class LoginSession;
class PassphraseStream;
class PassphraseStreamCache;
class SecretSyncer;
class Session;
class SKBKeyringFile;
class ChainLink;
class ComputedKeyFamily;
class LinkID;
class User;
struct LoadUserArg;

// The device this installation is logged in as; empty when none is. Its
// changes come only from inside a login-state account request: each takes the
// account to show that.
class ActiveDevice {
 public:
  virtual ~ActiveDevice() = default;
  virtual oxbeam1::UID UID() const = 0;
  // Signing key, encryption key, UID, device ID and name all set.
  virtual bool Valid() const = 0;
  // The cached device keys; NotFoundError while not cached.
  virtual base::Result<std::shared_ptr<GenericKey>> SigningKey() const = 0;
  virtual base::Result<std::shared_ptr<GenericKey>> EncryptionKey() const = 0;
  virtual base::Error clear(const Account* account) = 0;
  // The first set takes the UID and device ID; later ones must match them.
  virtual base::Error setSigningKey(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device,
                                    std::shared_ptr<GenericKey> key) = 0;
  virtual base::Error setEncryptionKey(const Account* account, const oxbeam1::UID& uid,
                                       const oxbeam1::DeviceID& device, std::shared_ptr<GenericKey> key) = 0;
  virtual base::Error setDeviceName(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device,
                                    const std::string& name) = 0;
};

// The login state: one request loop that owns the logged-in account and
// serialises every login flow and every piece of work on it. Account runs a
// handler on the account (through the login context it implements) inside
// the loop; it fails with LoginStateTimeoutError when the loop does not take
// the request within the hand-over time-out, and the handler then never runs.
//
// The accessors after the virtual operations each run one account request;
// they are defined in libob/loginaccess, so their callers link that package. A caller's function runs on the loop and
// must not call back into this login state.
class LoginState {
 public:
  virtual ~LoginState() = default;
  virtual base::Error Account(const std::function<void(LoginContext&)>& handler, std::string_view name) = 0;
  virtual base::Error Shutdown() = 0;
  virtual base::Error Logout() = 0;
  virtual base::Result<bool> LoggedInLoad() = 0;
  // Whether the local session is valid; false (and a warning) when the loop
  // does not answer.
  virtual bool LoggedIn() = 0;
  // As the account request `request`: loads the login status (its error is
  // the result) and gives the local session's tokens, none when logged out.
  virtual base::Result<std::optional<SessionTokens>> SessionArgs(std::string_view request) = 0;
  // Marks the local session invalid, as the session request `request`.
  virtual base::Error InvalidateLocalSession(std::string_view request) = 0;
  // Logs the user in again with the secret the secret store keeps, without
  // asking anyone.
  virtual base::Error LoginWithStoredSecret(const NormalizedUsername& username) = 0;
  // The local session's user ID, asked as the account request `request`.
  virtual base::Result<oxbeam1::UID> LocalSessionUID(std::string_view request) = 0;
  // Clears the active device as the account request `request`.
  virtual base::Error ClearActiveDevice(ActiveDevice& device, std::string_view request) = 0;
  // Prints the account's state for debugging, as the account request
  // "LoginState - AccountDump"; a warning when the loop does not answer.
  virtual void AccountDump() = 0;

  // The account's parts, each handed to the caller's function on the loop.
  base::Error PassphraseStreamCache(const std::function<void(libob::PassphraseStreamCache*)>& fn,
                                    std::string_view name);
  base::Error LocalSession(const std::function<void(libob::Session&)>& fn, std::string_view name);
  base::Error LoginSession(const std::function<void(libob::LoginSession*)>& fn, std::string_view name);
  // Loads the local session first; its error keeps `fn` from running.
  base::Error SecretSyncer(const std::function<void(libob::SecretSyncer&)>& fn, std::string_view name);
  base::Error Keyring(const std::function<void(SKBKeyringFile&)>& fn, std::string_view name);
  // As Keyring; when `fn` gives true the account drops the keyring, so the
  // next use reads the file again.
  base::Error MutateKeyring(const std::function<bool(SKBKeyringFile&)>& fn, std::string_view name);
  // Empty also when the loop does not answer.
  oxbeam1::UID GetUID();
  base::Error RunSecretSyncer(const oxbeam1::UID& uid);
  base::Result<bool> LoggedInProvisioned();
  base::Result<bool> LoggedInProvisionedCheck();
  // A copy of the cached stream, none without one.
  base::Result<std::shared_ptr<libob::PassphraseStream>> PassphraseStream();
  // 0 without a cached stream.
  base::Result<int64_t> PassphraseStreamGeneration();
  // The session's validity after loading it and, with `force` or when it is
  // stale, asking the server.
  base::Result<bool> SessionLoadAndCheck(bool force);
};

// A memory cache with a task of its own (track, identify, link, card caches).
class MemCache {
 public:
  virtual ~MemCache() = default;
  virtual void Shutdown() = 0;
};

// Recently read chain links by link ID, least recently used dropped at each
// clean interval. Links go in and come out as copies; after Shutdown, Get
// misses and the other calls do nothing.
class LinkCache {
 public:
  virtual ~LinkCache() = default;
  // A copy of the cached link; null on a miss.
  virtual std::shared_ptr<ChainLink> Get(const LinkID& id) = 0;
  virtual void Put(const LinkID& id, const ChainLink& link) = 0;
  // Changes the cached link only; nothing for an absent ID.
  virtual void Mutate(const LinkID& id, const std::function<void(ChainLink&)>& f) = 0;
  virtual void Remove(const LinkID& id) = 0;
  virtual int Len() = 0;
  virtual void Shutdown() = 0;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // A 12-hour memory cache of answers.
  virtual void EnableCaching() = 0;
  // Stops the cache's cleaner, if there is a cache.
  virtual void Shutdown() = 0;
};

// What a load of the user-plus-keys loader gives: the record, none when an
// accessor read it instead; the user, none when the cache answered.
template <typename Record>
struct UPAKLoaded {
  std::shared_ptr<Record> upak;
  std::shared_ptr<User> user;
};
// The incarnation holding a device key and the key, both none when no
// incarnation has it, and the record's map of seqnos to link IDs.
struct UPAKKeyV2 {
  std::optional<oxbeam1::UserPlusKeysV2> incarnation;
  std::optional<oxbeam1::PublicKeyV2NaCl> key;
  base::Map<oxbeam1::Seqno, oxbeam1::LinkID> linkMap;
};
struct UPAKDeviceKey {
  std::shared_ptr<oxbeam1::UserPlusAllKeys> upak;
  std::optional<oxbeam1::PublicKey> key;
  std::optional<oxbeam1::RevokedKey> revoked;  // none for a live key
};
// Whether a key is the user's, when it was revoked, and whether an account
// reset left it behind.
struct UPAKKIDCheck {
  bool found = false;
  std::optional<oxbeam1::OxbeamTime> revokedAt;
  bool deleted = false;
  friend bool operator==(const UPAKKIDCheck&, const UPAKKIDCheck&) = default;
};
struct UPAKUsernameAndDevice {
  NormalizedUsername username;
  std::string deviceName;
  std::string deviceType;
};

class UPAKLoader {
 public:
  virtual ~UPAKLoader() = default;
  virtual void Invalidate(const base::Context& ctx, const oxbeam1::UID& uid) = 0;

  // Users with all their keys. A load may give its record beside an error.
  // The lookups of a key or a device load once more, polling the server, when
  // the first answer lacks it.
  virtual void ClearMemory() = 0;
  // `user` is a user that LoadUser gave.
  virtual base::Error PutUserToCache(const base::Context& ctx, const User& user) = 0;
  virtual base::Result<UPAKLoaded<oxbeam1::UserPlusAllKeys>> Load(const LoadUserArg& arg) = 0;
  virtual base::Result<UPAKLoaded<oxbeam1::UserPlusKeysV2AllIncarnations>> LoadV2(const LoadUserArg& arg) = 0;
  // `poll_for` may be empty.
  virtual base::Result<oxbeam1::UserPlusKeys> LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                                               const oxbeam1::KID& poll_for) = 0;
  virtual base::Result<UPAKKeyV2> LoadKeyV2(const base::Context& ctx, const oxbeam1::UID& uid,
                                            const oxbeam1::KID& kid) = 0;
  virtual base::Result<UPAKDeviceKey> LoadDeviceKey(const base::Context& ctx, const oxbeam1::UID& uid,
                                                    const oxbeam1::DeviceID& device) = 0;
  virtual base::Result<UPAKKIDCheck> CheckKIDForUID(const base::Context& ctx, const oxbeam1::UID& uid,
                                                    const oxbeam1::KID& kid) = 0;
  // A stale cached record is good enough for these two.
  virtual base::Result<NormalizedUsername> LookupUsername(const base::Context& ctx, const oxbeam1::UID& uid) = 0;
  virtual base::Result<UPAKUsernameAndDevice> LookupUsernameAndDevice(const base::Context& ctx,
                                                                      const oxbeam1::UID& uid,
                                                                      const oxbeam1::DeviceID& device) = 0;
  // Resolves the name and checks the user still carries it.
  virtual base::Result<oxbeam1::UID> LookupUID(const base::Context& ctx, const NormalizedUsername& name) = 0;
  virtual base::Result<std::vector<oxbeam1::UID>> ListFollowedUIDs(const oxbeam1::UID& uid) = 0;
};

class TeamLoader {
 public:
  virtual ~TeamLoader() = default;
  virtual base::Error OnLogout() = 0;

  // Team queries and notifications.
  virtual base::Result<std::vector<oxbeam1::UserVersion>> ImplicitAdmins(const base::Context& ctx,
                                                                         const oxbeam1::TeamID& id) = 0;
  virtual base::Result<std::shared_ptr<oxbeam1::TeamData>> Load(const base::Context& ctx,
                                                                const oxbeam1::LoadTeamArg& arg) = 0;
  virtual base::Result<oxbeam1::TeamName> MapIDToName(const base::Context& ctx, const oxbeam1::TeamID& id) = 0;
  virtual base::Error NotifyTeamRename(const base::Context& ctx, const oxbeam1::TeamID& id,
                                       const std::string& new_name) = 0;
  virtual base::Error VerifyTeamName(const base::Context& ctx, const oxbeam1::TeamID& id,
                                     const oxbeam1::TeamName& name) = 0;
};

class FullSelfer {
 public:
  virtual ~FullSelfer() = default;
  // Loads the user (the logged-in one from the cache when `self` is set) and
  // runs `fn` on it; the load's error or fn's.
  virtual base::Error WithUser(const LoadUserArg& arg, const std::function<base::Error(User&)>& fn) = 0;
  virtual base::Error OnLogin() = 0;
  virtual base::Error OnLogout() = 0;
  virtual base::Error HandleUserChanged(const oxbeam1::UID& uid) = 0;
};

class MerkleClient {
 public:
  virtual ~MerkleClient() = default;
  // The user name in the user's merkle leaf.
  virtual base::Result<std::string> LookupUsername(const base::Context& ctx, const oxbeam1::UID& uid) = 0;
};

// A loaded user, as far as the context and the account ask it.
class User {
 public:
  virtual ~User() = default;
  virtual bool HasCurrentDeviceInCurrentInstall() const = 0;
  virtual oxbeam1::UID GetUID() const = 0;
  virtual NormalizedUsername GetNormalizedName() const = 0;
  // None when the user has no key family.
  virtual const ComputedKeyFamily* GetComputedKeyFamily() const = 0;
  // The encryption subkey and the signing key of this installation's device.
  virtual base::Result<std::shared_ptr<GenericKey>> GetDeviceSubkey() const = 0;
  virtual base::Result<std::shared_ptr<GenericKey>> GetDeviceSibkey() const = 0;
};

struct LoadUserArg {
  oxbeam1::UID uid;
  bool public_key_optional = false;
  bool force_reload = false;
  bool self = false;
  base::Context ctx = base::Context::Background();
  // Given by code that already runs inside a login-state request.
  LoginContext* login_context = nullptr;

  // Read by the user-plus-keys loader only: treat a cached record as stale,
  // take a stale one as it is, never load when nothing is cached.
  bool force_poll = false;
  bool stale_ok = false;
  bool cached_only = false;
};

// The local service's socket.
class Socket {
 public:
  virtual ~Socket() = default;
};

class NotifyRouter {
 public:
  virtual ~NotifyRouter() = default;
  virtual void HandleLogout() = 0;
  virtual void HandleClientOutOfDate(const std::string& upgrade_to, const std::string& upgrade_uri,
                                     const std::string& upgrade_msg) = 0;
  virtual void HandleUserChanged(const oxbeam1::UID& uid) = 0;
  virtual void HandleKeyfamilyChanged(const oxbeam1::UID& uid) = 0;
  virtual void Shutdown() = 0;
};

class ConnectionManager {
 public:
  virtual ~ConnectionManager() = default;
  virtual void Shutdown() = 0;
};

class UIRouter {
 public:
  virtual ~UIRouter() = default;
  virtual void Shutdown() = 0;
};

class UI {
 public:
  virtual ~UI() = default;
  virtual base::Error Configure() = 0;
  virtual base::Error Shutdown() = 0;
};

// Dismisses the push-service item that a message created.
class PellumDismisser {
 public:
  virtual ~PellumDismisser() = default;
  virtual base::Error DismissItem(const base::Context& ctx, const pellum::MsgID& id) = 0;
};

// Takes the push messages of the subsystem it serves.
class PellumHandler {
 public:
  virtual ~PellumHandler() = default;
  virtual base::Error HandleInBand(const base::Context& ctx, const pellum::InBandMessage& m) = 0;
  virtual base::Error HandleOutOfBand(const base::Context& ctx, const pellum::OutOfBandMessage& m) = 0;
};

// Sees every push message: the state after each batch of changes, and the
// one-off notices.
class PellumFirehoseHandler {
 public:
  virtual ~PellumFirehoseHandler() = default;
  virtual void PushState(const pellum::ProtocolState& state,
                         const std::vector<std::shared_ptr<const pellum::InBandMessage>>& changes) = 0;
  virtual void PushOutOfBandMessages(const std::vector<std::shared_ptr<const pellum::OutOfBandMessage>>& m) = 0;
};

// Registers handlers with the push-service client.
class PellumListener {
 public:
  virtual ~PellumListener() = default;
  virtual void PushFirehoseHandler(std::shared_ptr<PellumFirehoseHandler> handler) = 0;
  virtual void PushHandler(std::shared_ptr<PellumHandler> handler) = 0;
};

// The secret store of all users on this machine.
class SecretStoreAll {
 public:
  virtual ~SecretStoreAll() = default;
  virtual base::Error ClearSecret(const NormalizedUsername& name) = 0;
  virtual std::string GetApprovalPrompt() = 0;
  virtual std::string GetTerminalPrompt() = 0;
  virtual base::Result<std::vector<std::string>> GetUsersWithStoredSecrets() = 0;
  virtual base::Result<LKSecFullSecret> RetrieveSecret(const NormalizedUsername& name) = 0;
  virtual base::Error StoreSecret(const NormalizedUsername& name, const LKSecFullSecret& secret) = 0;
};

class PerUserKeyring {
 public:
  virtual ~PerUserKeyring() = default;
  virtual oxbeam1::UID GetUID() const = 0;
};

// A stream that the service exports to its clients by number.
class Stream {
 public:
  virtual ~Stream() = default;
};

// The service's exported streams, numbered from the counter.
struct ExportedStreams {
  std::mutex mu;
  std::map<int, std::shared_ptr<Stream>> streams;
  int next = 0;
};

// The cached connection to the local service, and the in-process listener
// that stands in for it; both are defined by the socket code
// (libob/socket/socket.h), and the context only holds them.
class SocketWrapper;
class LoopbackListener;

class SKB;
class SecretRetriever;
class SecretStorer;
struct SecretKeyArg;
struct SecretKeyPromptArg;

// Finds the user's secret keys and unlocks them. A login context is given by
// callers already inside a login-state account request.
class Keyrings {
 public:
  virtual ~Keyrings() = default;
  // The locked bundle: local first, then (PGP keys) the synced one;
  // NoSecretKeyError when there is none.
  virtual base::Result<std::shared_ptr<SKB>> GetSecretKeyLocked(LoginContext* lctx, const SecretKeyArg& ska) = 0;
  // The device keys come from the active device when cached there, and are
  // cached there after an unlock.
  virtual base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPrompt(const SecretKeyPromptArg& arg) = 0;
  virtual base::Result<std::pair<std::shared_ptr<GenericKey>, std::shared_ptr<SKB>>> GetSecretKeyAndSKBWithPrompt(
      const SecretKeyPromptArg& arg) = 0;
  virtual base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithoutPrompt(LoginContext* lctx,
                                                                              const SecretKeyArg& ska) = 0;
  // These two never cache the key.
  virtual base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithStoredSecret(LoginContext* lctx,
                                                                                 const SecretKeyArg& ska,
                                                                                 const User& me,
                                                                                 SecretRetriever& retriever) = 0;
  // The device signing key; `storer` may be none.
  virtual base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPassphrase(LoginContext* lctx,
                                                                               std::shared_ptr<User> me,
                                                                               const std::string& passphrase,
                                                                               SecretStorer* storer) = 0;
};

// Slots that the context only holds.
class ProofCache {
 public:
  virtual ~ProofCache() = default;
};
class GpgClient {
 public:
  virtual ~GpgClient() = default;
};
class PvlSource {
 public:
  virtual ~PvlSource() = default;

  // The program of the current kit.
  virtual base::Result<pvl::PvlUnparsed> GetPVL(const base::Context& ctx) = 0;
};
// The passphrase cipher.
class Morwick {
 public:
  virtual ~Morwick() = default;
  virtual base::Result<base::SecretBuffer> Decrypt(std::span<const uint8_t> ciphertext) = 0;
  // The cipher's own 192 bytes of the derived key, and the extra bytes after them.
  virtual base::Result<std::pair<base::SecretBuffer, base::SecretBuffer>> DeriveKey(size_t extra) = 0;
  virtual base::Result<base::Bytes> Encrypt(std::span<const uint8_t> plaintext) = 0;
  // Overwrites the passphrase and the derived key; the cipher is not used again.
  virtual void Scrub() = 0;
};
class DNSNameServerFetcher {
 public:
  virtual ~DNSNameServerFetcher() = default;
  virtual std::vector<std::string> GetServers() = 0;
};

// Network reachability.
class ConnectivityMonitor {
 public:
  virtual ~ConnectivityMonitor() = default;
  virtual int IsConnected(const base::Context& ctx) = 0;
};

// Answers 0, "unknown", always.
class NullConnectivityMonitor : public ConnectivityMonitor {
 public:
  int IsConnected(const base::Context&) override { return 0; }
};

// The constructors of the components of other parts, each the standard maker
// of its part, filled in by the client library's start-up.
struct ComponentMakers {
  std::function<std::shared_ptr<ActiveDevice>()> NewActiveDevice;
  std::function<std::shared_ptr<LoginState>(GlobalContext&)> NewLoginState;
  std::function<std::shared_ptr<Resolver>(GlobalContext&)> NewResolver;
  std::function<std::shared_ptr<UPAKLoader>(GlobalContext&, bool cached, base::Duration freshness)> NewUPAKLoader;
  std::function<std::shared_ptr<TeamLoader>(GlobalContext&)> NewTeamLoader;
  std::function<std::shared_ptr<FullSelfer>(GlobalContext&, bool cached)> NewFullSelfer;
  std::function<std::shared_ptr<MemCache>(GlobalContext&)> NewTrackCache;
  std::function<std::shared_ptr<MemCache>(GlobalContext&, base::Duration max_age)> NewIdentify2Cache;
  std::function<std::shared_ptr<ProofCache>(GlobalContext&, int capacity)> NewProofCache;
  std::function<std::shared_ptr<LinkCache>(GlobalContext&, int max_size, base::Duration clean)> NewLinkCache;
  std::function<std::shared_ptr<MemCache>(GlobalContext&, base::Duration max_age)> NewUserCardCache;
  std::function<std::shared_ptr<MerkleClient>(GlobalContext&)> NewMerkleClient;
  std::function<base::Result<std::shared_ptr<Socket>>(GlobalContext&)> NewSocket;
  std::function<std::shared_ptr<Keyrings>(GlobalContext&)> NewKeyrings;
  std::function<base::Result<std::pair<std::shared_ptr<API>, std::shared_ptr<ExternalAPI>>>(GlobalContext&)>
      NewAPIEngines;
  std::function<std::shared_ptr<ConnectionManager>()> NewConnectionManager;
  std::function<std::shared_ptr<NotifyRouter>(GlobalContext&)> NewNotifyRouter;
  std::function<std::shared_ptr<SecretStoreAll>(GlobalContext&)> NewSecretStoreLocked;
  std::function<base::Result<std::shared_ptr<PerUserKeyring>>(GlobalContext&, const oxbeam1::UID&)> NewPerUserKeyring;
  std::function<std::shared_ptr<GpgClient>(GlobalContext&)> NewGpgCLI;
  std::function<base::Result<std::shared_ptr<User>>(GlobalContext&, const LoadUserArg&)> LoadUser;
  // The per-connection trace logs of every RPC connection the library opens.
  std::function<std::shared_ptr<rpc::LogFactory>(GlobalContext&)> NewRPCLogFactory;
  std::function<base::Result<std::vector<oxbeam1::ConfiguredAccount>>(GlobalContext&, SecretStoreAll*)>
      GetConfiguredAccounts;
  std::function<std::shared_ptr<AssertionContext>(ExternalServicesCollector&)> MakeAssertionContext;
  // The context's NewMorwick: the secure cipher over a passphrase and a salt.
  std::function<base::Result<std::shared_ptr<Morwick>>(std::span<const uint8_t> passphrase,
                                                       std::span<const uint8_t> salt)>
      NewSecureMorwick;
};

// The process-wide makers, the table the program's start-up puts in place.
ComponentMakers& Makers();

}  // namespace libob
