// What the metadata tests share: the codec (with the test op registered),
// pure crypto, devices with fixed keys, and folder IDs of each type.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "libtarn/crypto/crypto_common.h"
#include "libtarn/data/data_types.h"
#include "libtarn/md/key_bundle.h"
#include "libtarn/ops/testing/test_op.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncodec/codec.h"
#include "tarncrypto/keys.h"
#include "tarncrypto/signing.h"
#include "tarnmd/id.h"
#include "tlf/id.h"

namespace libtarn::testing {

inline constexpr tarncodec::ExtCode kTestOpCode = 1;
inline constexpr tarncodec::ExtCode kOpsListCode = 101;

// One codec for every test, as the registry would build it.
inline std::shared_ptr<tarncodec::Codec> TestCodec() {
  static std::shared_ptr<tarncodec::Codec> codec = [] {
    std::shared_ptr<tarncodec::Codec> c = tarncodec::NewCodecMsgpack();
    c->RegisterType<testOp>(kTestOpCode);
    c->RegisterIfaceSliceType<opsList>(kOpsListCode, [](const codec::Any& element) -> base::Result<OpPtr> {
      const testOp* o = element.Get<testOp>();
      if (o == nullptr) return base::NewError("not a test op");
      return OpPtr(std::make_shared<testOp>(*o));
    });
    return c;
  }();
  return codec;
}

inline const CryptoCommon& TestCrypto() {
  static const CryptoCommon crypto(TestCodec());
  return crypto;
}

// A user's device with a Curve25519 key made from a seed.
struct TestDevice {
  oxbeam1::UID uid;
  tarncrypto::CryptPrivateKey key;
  tarncrypto::CryptPublicKey pub() const { return key.GetPublicKey(); }
};

inline TestDevice Device(uint32_t user, const std::string& seed) {
  return TestDevice{oxbeam1::MakeTestUID(user), tarncrypto::MakeFakeCryptPrivateKeyOrBust(seed)};
}

inline UserDevicePublicKeys KeysOf(std::initializer_list<TestDevice> devices) {
  UserDevicePublicKeys keys;
  for (const TestDevice& d : devices) keys[d.uid][d.pub()] = true;
  return keys;
}

// The devices most tests use.
inline TestDevice AliceLaptop() { return Device(1, "alice-laptop"); }
inline TestDevice BobPhone() { return Device(2, "bob-phone"); }
inline const TestDevice kAlice = AliceLaptop();
inline const TestDevice kBob = BobPhone();
inline const TestDevice kCarol = Device(3, "carol-tablet");

// The record versions before and after segregated key bundles.
inline constexpr MetadataVer kV2 = MetadataVer::InitialExtra;
inline constexpr MetadataVer kV3 = MetadataVer::SegregatedKeyBundles;

// A valid metadata ID of one repeated byte.
inline tarnmd::ID MDIDOf(uint8_t fill) {
  std::vector<uint8_t> raw(33, fill);
  raw[0] = 1;
  tarnmd::ID id;
  (void)id.UnmarshalBinary(raw);  // always a valid hash
  return id;
}

inline BranchID BranchOf(uint8_t fill) {
  BranchID b;
  b.id.fill(fill);
  return b;
}

inline tlf::ID TestTlfID(tlf::Type type) {
  const char* hex = type == tlf::Type::Private  ? "0123456789abcdef0123456789abcd16"
                    : type == tlf::Type::Public ? "0123456789abcdef0123456789abcd17"
                                                : "0123456789abcdef0123456789abcd26";
  return *tlf::ParseID(hex);
}

}  // namespace libtarn::testing
