// Block bytes and server halves as the block server or the disk cache hand
// them over, through the assembly that checks, decrypts and decodes them.
// The first byte picks the target kind and whether the ID matches the bytes
// and whether the rest is sealed under the derived key, so decoding is
// reached too; the next 32 bytes are the server half.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "crypto/nacl/nacl.h"
#include "libtarn/blocks/block_getter.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/crypto/crypto_common.h"
#include "tarncodec/codec.h"

namespace {

const libtarn::CryptoCommon& Crypto() {
  static const auto* crypto = new libtarn::CryptoCommon(tarncodec::NewCodecMsgpack());
  return *crypto;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 33) return 0;
  static auto* keys = new libtarn::testing::FakeBlockKeyGetter();
  static auto* kmd = new libtarn::testing::FakeKeyMetadata();
  keys->calls.Clear();
  const uint8_t mode = data[0];
  tarncrypto::Byte32 half{};
  std::copy(data + 1, data + 33, half.begin());
  const auto serverHalf = tarncrypto::MakeBlockCryptKeyServerHalf(half);
  std::span<const uint8_t> rest(data + 33, size - 33);

  base::Bytes encoded(rest);
  if (mode & 4) {
    const tarncrypto::BlockCryptKey key = tarncrypto::UnmaskBlockCryptKey(serverHalf, keys->key);
    const std::array<uint8_t, 24> nonce{};
    libtarn::EncryptedBlock sealed{libtarn::EncryptionSecretbox, nacl::SecretBoxSeal(rest, nonce, key.span()),
                                   base::Bytes(nonce.data(), nonce.size())};
    base::Result<base::Bytes> bytes = Crypto().codec().Encode(sealed);
    if (!bytes.ok()) return 0;
    encoded = std::move(*bytes);
  }
  libtarn::BlockPointer ptr = libtarn::testing::TestPtr();
  if (mode & 8) ptr.ID = *tarnblock::MakePermanentID(encoded.span());

  std::shared_ptr<libtarn::Block> target;
  switch (mode & 3) {
    case 0: target = std::make_shared<libtarn::FileBlock>(); break;
    case 1: target = std::make_shared<libtarn::DirBlock>(); break;
    default: target = std::make_shared<libtarn::CommonBlock>(); break;
  }
  base::Error err = libtarn::assembleBlock(base::Context::Background(), *keys, Crypto().codec(), Crypto(), *kmd, ptr,
                                           *target, encoded, serverHalf);
  if (err && target->GetEncodedSize() != 0) std::abort();  // A failure never fills the target.
  if (!err && target->GetEncodedSize() != encoded.size()) std::abort();
  return 0;
}
