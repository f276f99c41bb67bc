#include "libob/login/account.h"

#include <iostream>

#include "libob/env/user_config.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/lksec/lksec.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/lksec/stream_cache.h"
#include "libob/session/login_session.h"
#include "libob/session/session.h"
#include "libob/syncer/secret_syncer.h"

namespace libob {

Account::Account(GlobalContext* g)
    : Contextified(g),
      secretSyncer_(std::make_unique<libob::SecretSyncer>(g)),
      localSession_(std::make_unique<libob::Session>(g)) {}

Account::~Account() = default;

oxbeam1::UID Account::GetUID() const { return localSession_ ? localSession_->GetUID() : oxbeam1::UID(); }

oxbeam1::DeviceID Account::GetDeviceID() const {
  return localSession_ ? localSession_->GetDeviceID() : oxbeam1::DeviceID();
}

void Account::UnloadLocalSession() { localSession_ = std::make_unique<libob::Session>(&G()); }

bool Account::LoggedIn() const { return localSession_->IsValid(); }

base::Result<bool> Account::LoggedInLoad() { return localSession_->loadAndCheck(); }

base::Result<bool> Account::LoggedInProvisioned() {
  TARN_RETURN_IF_ERROR(localSession_->Load());
  return localSession_->IsLoggedInAndProvisioned();
}

base::Result<bool> Account::LoggedInProvisionedCheck() { return localSession_->loadAndCheckProvisioned(); }

void Account::EnsureUsername(const NormalizedUsername& name) {
  const std::optional<NormalizedUsername>& held = localSession_->GetUsername();
  if (held && held->Eq(name)) return;
  if (held) (void)Logout();  // the new user starts from a fresh account either way
  localSession_->SetUsername(name);
}

base::Error Account::SaveState(std::string sessionID, std::string csrf, const NormalizedUsername& username,
                               const oxbeam1::UID& uid, const oxbeam1::DeviceID& deviceID) {
  std::shared_ptr<ConfigWriter> writer = G().GetEnv().GetConfigWriter();
  if (writer == nullptr) return NoConfigWriterError();
  if (loginSession_ != nullptr) TARN_RETURN_IF_ERROR(LoginSession::Clear(loginSession_.get()));
  TARN_ASSIGN_OR_RETURN(base::Bytes salt, LoginSession::Salt(loginSession_.get()));
  TARN_RETURN_IF_ERROR(writer->SetUserConfig(NewUserConfig(uid, username, salt, deviceID), true));
  return localSession_->SetLoggedIn(std::move(sessionID), std::move(csrf), username, uid, deviceID);
}

base::Error Account::Logout() {
  ClearStreamCache();
  base::Error err = localSession_->Logout();
  // The session file is gone and the session invalid whatever the server
  // said, so nothing of the login is kept past this point.
  localSession_ = std::make_unique<libob::Session>(&G());
  loginSession_.reset();
  skbKeyring_.reset();
  (void)secretSyncer_->Clear();
  secretSyncer_ = std::make_unique<libob::SecretSyncer>(&G());
  ClearCachedSecretKeys();
  lksec_.reset();
  return err;
}

base::Error Account::LoadLoginSession(const std::string& emailOrUsername) {
  if (LoginSession::ExistsFor(loginSession_.get(), emailOrUsername) && loginSession_->NotExpired()) return {};
  auto fresh = std::make_unique<libob::LoginSession>(emailOrUsername, &G());
  TARN_RETURN_IF_ERROR(fresh->Load());
  if (loginSession_ != nullptr) G().GetLog()->Debug("Account: overwriting loginSession");
  loginSession_ = std::move(fresh);
  return {};
}

base::Error Account::CreateLoginSessionWithSalt(const std::string& emailOrUsername, base::Bytes salt) {
  if (loginSession_ != nullptr) {
    return base::NewError("CreateLoginSessionWithSalt called, but Account already has LoginSession");
  }
  loginSession_ = LoginSession::NewWithSalt(emailOrUsername, std::move(salt), &G());
  return {};
}

void Account::ClearLoginSession() {
  if (loginSession_ != nullptr && loginSession_->loaded()) (void)LoginSession::Clear(loginSession_.get());
  loginSession_.reset();
}

void Account::CreateStreamCache(std::shared_ptr<Morwick> morwick, std::shared_ptr<libob::PassphraseStream> stream) {
  if (streamCache_ != nullptr) G().GetLog()->Warning("Account.CreateStreamCache overwriting existing StreamCache");
  streamCache_ = std::make_unique<libob::PassphraseStreamCache>(std::move(morwick), stream);
  lksec_ = std::make_shared<libob::LKSec>(stream.get(), GetUID(), &G());
}

base::Error Account::CreateStreamCacheViaStretch(std::string_view passphrase) {
  if (PassphraseStreamCache::Valid(streamCache_.get())) return {};
  TARN_ASSIGN_OR_RETURN(base::Bytes salt, LoginSession::Salt(loginSession_.get()));
  TARN_ASSIGN_OR_RETURN(StretchResult stretched, StretchPassphrase(&G(), passphrase, salt));
  streamCache_ = std::make_unique<libob::PassphraseStreamCache>(stretched.morwick, stretched.stream);
  lksec_ = std::make_shared<libob::LKSec>(stretched.stream.get(), GetUID(), &G());
  return {};
}

void Account::SetStreamGeneration(int64_t gen, bool nilPPStreamOK) {
  std::shared_ptr<libob::PassphraseStream> stream = PassphraseStreamRef();
  if (stream == nullptr) {
    if (!nilPPStreamOK) G().GetLog()->Warning("Passphrase stream was nil; unexpected");
    return;
  }
  stream->SetGeneration(gen);
}

int64_t Account::GetStreamGeneration() const {
  std::shared_ptr<libob::PassphraseStream> stream = PassphraseStreamRef();
  return stream ? stream->Generation() : 0;
}

std::shared_ptr<libob::PassphraseStream> Account::PassphraseStream() const {
  return PassphraseStreamCache::PassphraseStream(streamCache_.get());
}

std::shared_ptr<libob::PassphraseStream> Account::PassphraseStreamRef() const {
  return PassphraseStreamCache::PassphraseStreamRef(streamCache_.get());
}

void Account::ClearStreamCache() {
  PassphraseStreamCache::Clear(streamCache_.get());
  streamCache_.reset();
  lksec_.reset();
}

base::Result<Account::Unlocked> Account::LKSecUnlock(std::span<const uint8_t> ciphertext) {
  if (lksec_ == nullptr) return base::NewError("LKSecUnlock: no lksec in account");
  TARN_ASSIGN_OR_RETURN(LKSecDecrypted d, lksec_->Decrypt(this, ciphertext));
  return Unlocked{std::move(d.plaintext), d.gen};
}

base::Error Account::RunSecretSyncer(const oxbeam1::UID& uid) {
  return RunSyncer(*secretSyncer_, uid, localSession_->IsValid(), localSession_.get());
}

base::Result<Account::Info> Account::UserInfo() {
  if (!localSession_->IsValid()) return LoginRequiredError();
  std::shared_ptr<FullSelfer> selfer = G().GetFullSelfer();
  if (selfer == nullptr) return base::NewError("no user loader in this program");
  LoadUserArg arg;
  arg.self = true;
  arg.login_context = this;
  Info info;
  TARN_RETURN_IF_ERROR(selfer->WithUser(arg, [&info](User& me) -> base::Error {
    TARN_ASSIGN_OR_RETURN(info.deviceSubkey, me.GetDeviceSubkey());
    TARN_ASSIGN_OR_RETURN(info.deviceSibkey, me.GetDeviceSibkey());
    info.uid = me.GetUID();
    info.username = me.GetNormalizedName();
    return {};
  }));
  info.token = localSession_->GetToken();
  return info;
}

void Account::Dump(std::ostream& out) {
  out << "Account dump:\n";
  LoginSession::Dump(loginSession_.get(), out);
  PassphraseStreamCache::Dump(streamCache_.get(), out);
}

}  // namespace libob
