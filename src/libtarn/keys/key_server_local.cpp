#include "libtarn/keys/key_server_local.h"

#include <utility>
#include <vector>

#include "libtarn/config/config.h"
#include "libtarn/context/run_unless_canceled.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/storage/level_db_store.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "logger/single_context.h"
#include "tarncodec/codec.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

std::string StoreKey(const TLFCryptKeyServerHalfID& id) {
  std::span<const uint8_t> b = id.ID.bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

KeyServerLocal::shared::shared() = default;
KeyServerLocal::shared::~shared() = default;

KeyServerLocal::KeyServerLocal(Config& config, std::unique_ptr<LevelDbStore> db)
    : KeyServerLocal(config, std::make_shared<shared>()) {
  shared_->db = std::move(db);
}

KeyServerLocal::KeyServerLocal(Config& config, std::shared_ptr<shared> state)
    : config_(config), codec_(config.Codec()), shared_(std::move(state)), log_(config.MakeLogger("")) {
  if (!log_) log_ = logger::NewNull();
}

std::shared_ptr<KeyServerLocal> KeyServerLocal::copy(Config& config) const {
  return std::shared_ptr<KeyServerLocal>(new KeyServerLocal(config, shared_));
}

KeyServerLocal::~KeyServerLocal() = default;

base::Error KeyServerLocal::shutdownError() const {
  return shared_->shutdown ? base::NewError(kKeyServerShutDown) : base::Error();
}

base::Result<tarncrypto::TLFCryptKeyServerHalf> KeyServerLocal::GetTLFCryptKeyServerHalf(
    const base::Context& ctx, const TLFCryptKeyServerHalfID& serverHalfID,
    const tarncrypto::CryptPublicKey& cryptPublicKey) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::ReadGuard lock(shared_->shutdownLock);
  TARN_RETURN_IF_ERROR(shutdownError());
  TARN_ASSIGN_OR_RETURN(std::optional<base::Bytes> value, shared_->db->Get(StoreKey(serverHalfID)));
  if (!value) return base::NewError(kKeyServerNotFound);
  tarncrypto::TLFCryptKeyServerHalf half;
  TARN_RETURN_IF_ERROR(codec_->Decode(value->span(), &half));
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.CurrentSessionGetter()->GetCurrentSession(ctx));
  if (base::Error err =
          config_.cryptoPure()->VerifyTLFCryptKeyServerHalfID(serverHalfID.ID, session.UID, cryptPublicKey, half)) {
    log_->CDebugf(ctx, "error verifying server half ID: %+v", err);
    return base::Error(tarnmd::ServerErrorUnauthorized(err));
  }
  return half;
}

base::Error KeyServerLocal::PutTLFCryptKeyServerHalves(const base::Context& ctx,
                                                       const UserDeviceKeyServerHalves& keyServerHalves) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::ReadGuard lock(shared_->shutdownLock);
  TARN_RETURN_IF_ERROR(shutdownError());
  std::shared_ptr<const CryptoCommon> crypto = config_.cryptoPure();
  std::vector<std::pair<std::string, base::Bytes>> batch;
  for (const auto& [uid, devices] : keyServerHalves) {
    for (const auto& [key, half] : devices) {
      TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec_->Encode(half));
      TARN_ASSIGN_OR_RETURN(tarnhash::HMAC id, crypto->GetTLFCryptKeyServerHalfID(uid, key, half));
      batch.emplace_back(StoreKey(TLFCryptKeyServerHalfID{id}), std::move(encoded));
    }
  }
  return shared_->db->PutAll(batch);
}

base::Error KeyServerLocal::DeleteTLFCryptKeyServerHalf(const base::Context& ctx, const oxbeam1::UID& uid,
                                                        const tarncrypto::CryptPublicKey& key,
                                                        const TLFCryptKeyServerHalfID& serverHalfID) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  base::ReadGuard lock(shared_->shutdownLock);
  TARN_RETURN_IF_ERROR(shutdownError());
  std::string storeKey = StoreKey(serverHalfID);
  TARN_ASSIGN_OR_RETURN(std::optional<base::Bytes> value, shared_->db->Get(storeKey));
  if (!value) return {};
  // Only the user and device a half was made for may delete it.
  tarncrypto::TLFCryptKeyServerHalf half;
  TARN_RETURN_IF_ERROR(codec_->Decode(value->span(), &half));
  if (base::Error err = config_.cryptoPure()->VerifyTLFCryptKeyServerHalfID(serverHalfID.ID, uid, key, half)) {
    log_->CDebugf(ctx, "error verifying server half ID: %+v", err);
    return base::Error(tarnmd::ServerErrorUnauthorized(err));
  }
  return shared_->db->Delete(storeKey);
}

void KeyServerLocal::Shutdown() {
  base::WriteGuard lock(shared_->shutdownLock);
  if (shared_->shutdown) return;
  shared_->shutdown = true;
  shared_->db->Close();
  if (shutdownFunc_) shutdownFunc_(*log_);
}

base::Result<std::shared_ptr<KeyServerLocal>> NewKeyServerMemory(Config& config) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<LevelDbStore> db, LevelDbStore::OpenInMemory());
  return std::make_shared<KeyServerLocal>(config, std::move(db));
}

base::Result<std::shared_ptr<KeyServerLocal>> NewKeyServerDir(Config& config, const std::string& dirPath) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<LevelDbStore> db, LevelDbStore::Open(dirPath + "/keys"));
  return std::make_shared<KeyServerLocal>(config, std::move(db));
}

}  // namespace libtarn
