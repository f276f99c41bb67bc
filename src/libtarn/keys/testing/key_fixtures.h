// What the key tests share: a registry with a recording VEVUV whose session
// a test can switch, crypto whose pure part is real, and devices with fixed
// keys and server halves made from a byte.
#pragma once

#include <memory>
#include <string>

#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/kmd/server_half_id.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"
#include "tarncrypto/keys.h"
#include "tarncrypto/signing.h"

namespace libtarn::testing {

struct KeyDevice {
  oxbeam1::UID uid;
  tarncrypto::CryptPublicKey key;
};

inline KeyDevice MakeKeyDevice(uint32_t user, const std::string& seed) {
  return KeyDevice{oxbeam1::MakeTestUID(user), tarncrypto::MakeFakeCryptPrivateKeyOrBust(seed).GetPublicKey()};
}

inline tarncrypto::TLFCryptKeyServerHalf HalfOf(uint8_t fill) {
  tarncrypto::Byte32 b;
  b.fill(fill);
  return tarncrypto::MakeTLFCryptKeyServerHalf(b);
}

inline tarncrypto::TLFCryptKey CryptKeyOf(uint8_t fill) {
  tarncrypto::Byte32 b;
  b.fill(fill);
  return tarncrypto::MakeTLFCryptKey(b);
}

struct KeyRegistry {
  KeyRegistry() {
    config->SetVEVUV(vevuv);
    config->SetCrypto(crypto);
  }
  // The session of `d`'s user on `d`.
  void LogIn(const KeyDevice& d) {
    SessionInfo s;
    s.Name = libob::NewNormalizedUsername("u" + d.uid.String().substr(0, 4));
    s.UID = d.uid;
    s.CryptPublicKey = d.key;
    vevuv->calls.Reply("GetCurrentSession", s);
  }
  TLFCryptKeyServerHalfID IDOf(const KeyDevice& d, const tarncrypto::TLFCryptKeyServerHalf& half) const {
    base::Result<tarnhash::HMAC> id = config->cryptoPure()->GetTLFCryptKeyServerHalfID(d.uid, d.key, half);
    if (!id.ok()) base::Fatal(id.error().Message());
    return TLFCryptKeyServerHalfID{*id};
  }

  std::shared_ptr<ConfigLocal> config = NewConfigLocal(InitMode::Default, nullptr, "");
  std::shared_ptr<FakeVEVUV> vevuv = std::make_shared<FakeVEVUV>();
  std::shared_ptr<FakeCrypto> crypto = std::make_shared<FakeCrypto>(config->Codec());
};

}  // namespace libtarn::testing
