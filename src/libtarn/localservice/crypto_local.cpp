/*
 * Opens folder-key client halves with the one crypt private key held in memory. A single half goes
 * through an envelope check, then a NaCl box open, then a length check. The list form tries its
 * candidates in order through that same path and stops at the first success.
 */
#include "libtarn/localservice/crypto_local.h"

#include <optional>

#include "crypto/nacl/nacl.h"
#include "libob/errors/decrypt_errors.h"
#include "libtarn/crypto/client_half.h"
#include "libtarn/errors/errors.h"

namespace libtarn {

CryptoLocal::CryptoLocal(std::shared_ptr<const tarncodec::Codec> codec, tarncrypto::SigningKey signingKey,
                         tarncrypto::CryptPrivateKey cryptPrivateKey)
    : CryptoCommon(std::move(codec)), signer_(std::move(signingKey)), cryptPrivateKey_(std::move(cryptPrivateKey)) {}

base::Result<tarncrypto::TLFCryptKeyClientHalf> CryptoLocal::DecryptTLFCryptKeyClientHalf(
    const base::Context&, const tarncrypto::TLFEphemeralPublicKey& publicKey,
    const EncryptedTLFCryptKeyClientHalf& encryptedClientHalf) {
  // An unknown version or a wrong length is rejected here with its own error; the fixed-size nonce
  // view below needs a nonce that has passed this check.
  TARN_ASSIGN_OR_RETURN(PreparedClientHalf prepared, prepareTLFCryptKeyClientHalf(encryptedClientHalf));
  const tarncrypto::Byte32 privateKey = cryptPrivateKey_.Data();
  std::optional<base::Bytes> opened =
      nacl::BoxOpen(prepared.encryptedData.span(), nacl::Nonce(prepared.nonce.span().first<kNonceSize>()),
                    publicKey.span(), std::span<const uint8_t, 32>(privateKey));
  // The length test also keeps the copy below within the 32-byte array.
  if (!opened || opened->size() != 32) return base::Wrap(libob::DecryptionError());
  tarncrypto::Byte32 half{};
  std::copy(opened->begin(), opened->end(), half.begin());
  return tarncrypto::MakeTLFCryptKeyClientHalf(half);
}

base::Result<OpenedClientHalf> CryptoLocal::DecryptTLFCryptKeyClientHalfAny(
    const base::Context& ctx, const std::vector<EncryptedTLFCryptKeyClientAndEphemeral>& keys, bool) {
  const OpenedClientHalf none;
  if (keys.empty()) return base::Result<OpenedClientHalf>(none, base::Wrap(NoKeysError()));
  base::Error firstNonDecryptionErr;
  for (size_t i = 0; i < keys.size(); ++i) {
    base::Result<tarncrypto::TLFCryptKeyClientHalf> half =
        DecryptTLFCryptKeyClientHalf(ctx, keys[i].EPubKey, keys[i].ClientHalf);
    if (half.ok()) return OpenedClientHalf{*half, static_cast<int>(i)};
    // A DecryptionError may only mean that the half was sealed to another device, so it never
    // hides a malformed candidate: failures of decryption, bad length and bad nonce, in that
    // order, report the bad length.
    if (!firstNonDecryptionErr && !base::causeIs<libob::DecryptionError>(half.error())) {
      firstNonDecryptionErr = half.error();
    }
  }
  if (firstNonDecryptionErr) return base::Result<OpenedClientHalf>(none, firstNonDecryptionErr);
  return base::Result<OpenedClientHalf>(none, base::Wrap(libob::DecryptionError()));
}

}  // namespace libtarn
