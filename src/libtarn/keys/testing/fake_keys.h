// Recording fakes of the key manager, the key cache, the key operations and
// the key server. The key cache fake also keeps what is put, so a test can
// see which keys were cached; the key server fake keeps the halves put, by
// ID, and hands them out without checking who asks.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/keys/key_cache.h"
#include "libtarn/keys/key_ops.h"
#include "libtarn/keys/key_server.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

class FakeKeyManager : public KeyManager {
 public:
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForEncryption(const base::Context&,
                                                                    const KeyMetadata&) override {
    return calls.Answer<tarncrypto::TLFCryptKey>("GetTLFCryptKeyForEncryption");
  }
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForMDDecryption(const base::Context&, const KeyMetadata&,
                                                                      const KeyMetadata&) override {
    return calls.Answer<tarncrypto::TLFCryptKey>("GetTLFCryptKeyForMDDecryption");
  }
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForBlockDecryption(const base::Context&, const KeyMetadata&,
                                                                         const BlockPointer& ptr) override {
    return calls.Answer<tarncrypto::TLFCryptKey>("GetTLFCryptKeyForBlockDecryption", ptr.String());
  }
  base::Result<std::vector<tarncrypto::TLFCryptKey>> GetTLFCryptKeyOfAllGenerations(const base::Context&,
                                                                                     const KeyMetadata&) override {
    return calls.Answer<std::vector<tarncrypto::TLFCryptKey>>("GetTLFCryptKeyOfAllGenerations");
  }
  base::Result<RekeyOutcome> Rekey(const base::Context&, RootMetadata&, bool promptPaper) override {
    return calls.Answer<RekeyOutcome>("Rekey", promptPaper ? "true" : "false");
  }

  CallRecorder calls;
};

class FakeKeyCache : public KeyCache {
 public:
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen) override {
    if (base::Error err = calls.Record("GetTLFCryptKey", base::Format("%s %d", tlf.String(), keyGen))) return err;
    std::lock_guard lock(mu_);
    auto it = keys_.find({tlf, keyGen});
    if (it == keys_.end()) return base::Errorf("no key %d for %s", keyGen, tlf.String());
    return it->second;
  }
  base::Error PutTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen, const tarncrypto::TLFCryptKey& key) override {
    if (base::Error err = calls.Record("PutTLFCryptKey", base::Format("%s %d", tlf.String(), keyGen))) return err;
    std::lock_guard lock(mu_);
    keys_.insert_or_assign({tlf, keyGen}, key);
    return {};
  }

  CallRecorder calls;

 private:
  std::mutex mu_;
  std::map<std::pair<tlf::ID, KeyGen>, tarncrypto::TLFCryptKey> keys_;
};

// Both the key operations and the key server: each put half is kept under its
// ID as the crypto component computes it (set `crypto` to compute IDs; without
// it puts are only recorded). A scripted reply of "GetTLFCryptKeyServerHalf"
// wins over the kept halves.
class FakeKeyServer : public KeyServer, public KeyOps {
 public:
  base::Error DeleteTLFCryptKeyServerHalf(const base::Context&, const oxbeam1::UID& uid,
                                          const tarncrypto::CryptPublicKey& key,
                                          const TLFCryptKeyServerHalfID& id) override {
    if (base::Error err = calls.Record("DeleteTLFCryptKeyServerHalf", uid.String() + " " + id.ID.String())) return err;
    std::lock_guard lock(mu_);
    halves_.erase(id.ID.String());
    return {};
  }
  base::Result<tarncrypto::TLFCryptKeyServerHalf> GetTLFCryptKeyServerHalf(
      const base::Context&, const TLFCryptKeyServerHalfID& id, const tarncrypto::CryptPublicKey& key) override {
    if (base::Error err = calls.Record("GetTLFCryptKeyServerHalf", id.ID.String() + " " + key.String())) return err;
    std::lock_guard lock(mu_);
    auto it = halves_.find(id.ID.String());
    if (it == halves_.end()) return base::Errorf("no server half %s", id.ID.String());
    return it->second;
  }
  base::Error PutTLFCryptKeyServerHalves(const base::Context&, const UserDeviceKeyServerHalves& halves) override {
    if (base::Error err = calls.Record("PutTLFCryptKeyServerHalves", std::to_string(halves.size()))) return err;
    if (crypto == nullptr) return {};
    std::lock_guard lock(mu_);
    for (const auto& [uid, devices] : halves) {
      for (const auto& [key, half] : devices) {
        base::Result<tarnhash::HMAC> id = crypto->GetTLFCryptKeyServerHalfID(uid, key, half);
        if (!id.ok()) return id.error();
        halves_.insert_or_assign(id->String(), half);
      }
    }
    return {};
  }
  void Shutdown() override { (void)calls.Record("Shutdown"); }

  // Keeps `half` under `id` directly.
  void Store(const TLFCryptKeyServerHalfID& id, const tarncrypto::TLFCryptKeyServerHalf& half) {
    std::lock_guard lock(mu_);
    halves_.insert_or_assign(id.ID.String(), half);
  }

  CallRecorder calls;
  const CryptoCommon* crypto = nullptr;

 private:
  std::mutex mu_;
  std::map<std::string, tarncrypto::TLFCryptKeyServerHalf> halves_;
};

}  // namespace libtarn::testing
