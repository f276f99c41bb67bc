// Encrypted blocks from the block server: the sealed record as it arrives,
// and, sealed under the reader's key so that opening succeeds, arbitrary
// padded plaintexts, which must depad and decode or fail cleanly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codec/codec.h"
#include "crypto/nacl/nacl.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/crypto/padding.h"
#include "tarncodec/codec.h"

namespace {

struct Block {
  base::Bytes Contents;
  std::string Name;
  base::List<int64_t> Sizes;
  TARN_CODEC_RECORD(Block, TARN_CODEC_FIELD(Contents, "c"), TARN_CODEC_FIELD(Name, "n"),
                    TARN_CODEC_FIELD(Sizes, "s"));
};

const libtarn::CryptoCommon& Crypto() {
  static const auto* crypto = new libtarn::CryptoCommon(tarncodec::NewCodecMsgpack());
  return *crypto;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const tarncrypto::BlockCryptKey key = tarncrypto::MakeBlockCryptKey(tarncrypto::Byte32{7});

  libtarn::EncryptedBlock arrived;
  if (Crypto().codec().Decode(input, &arrived).ok()) {
    Block block;
    (void)Crypto().DecryptBlock(arrived, key, &block);
  }

  auto depadded = libtarn::depadBlock(input);
  if (depadded.ok() && depadded->size() + libtarn::kPaddingPrefixSize > size) std::abort();

  const std::array<uint8_t, 24> nonce{};
  libtarn::EncryptedBlock sealed{libtarn::EncryptionSecretbox, nacl::SecretBoxSeal(input, nonce, key.span()),
                                    base::Bytes(nonce.data(), nonce.size())};
  Block block;
  base::Error err = Crypto().DecryptBlock(sealed, key, &block);
  if (err.ok()) {
    auto again = Crypto().EncryptBlock(block, key);
    if (!again.ok()) std::abort();
    Block back;
    if (!Crypto().DecryptBlock(again->block, key, &back).ok()) std::abort();
  }
  return 0;
}
