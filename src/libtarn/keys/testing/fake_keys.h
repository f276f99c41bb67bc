// Recording fakes of the key manager and the key cache. The key cache fake
// also keeps what is put, so a test can see which keys were cached.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "libtarn/keys/key_cache.h"
#include "libtarn/keys/key_manager.h"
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

}  // namespace libtarn::testing
