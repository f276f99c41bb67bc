// Attached signing: one-pass signature, literal data, signature.
#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/read.h"

namespace openpgp {
namespace {

using openpgp::errors::InvalidArgumentError;

// Hashes the contents while passing them on to the literal packet, and appends the signature on
// Close. literalData_ writes through a reference to *encryptedData_, so the order of the members
// matters: they are destroyed in reverse, and the literal writer goes before the stream it refers
// to.
class signatureWriter : public streams::WriteCloser {
 public:
  signatureWriter(std::unique_ptr<streams::WriteCloser> out,
                  std::unique_ptr<streams::WriteCloser> literal, Key key,
                  const packet::Config* config)
      : encryptedData_(std::move(out)), literalData_(std::move(literal)), signer_(std::move(key)),
        h_(hashes::New(hashes::Kind::kSHA512)) {
    // Copied, so the caller's config need not outlive the writer.
    if (config != nullptr) config_ = *config;
  }
  using streams::Writer::Write;

  base::Error Write(std::span<const uint8_t> data) override {
    // Only the contents are hashed, byte for byte: the file name and time in the literal packet
    // are not covered, and line endings stay as they are even when the hints say text.
    h_->Update(data);
    return literalData_->Write(data);
  }

  base::Error Close() override {
    packet::Signature sig;
    sig.SigType = packet::SigTypeBinary;
    sig.PubKeyAlgo = signer_.PrivateKey->PubKeyAlgo;
    sig.Hash = hashes::Kind::kSHA512;
    sig.CreationTime = base::Time::FromUnix(packet::Config::Now(&config_).Unix());
    sig.IssuerKeyId = signer_.PrivateKey->KeyId;
    TARN_RETURN_IF_ERROR(sig.Sign(*h_, signer_.PrivateKey.get(), &config_));
    // The literal packet has to end before the signature packet starts, and the stream below
    // closes last because the signature still goes into it.
    TARN_RETURN_IF_ERROR(literalData_->Close());
    TARN_RETURN_IF_ERROR(sig.Serialize(*encryptedData_));
    return encryptedData_->Close();
  }

 private:
  std::unique_ptr<streams::WriteCloser> encryptedData_;
  std::unique_ptr<streams::WriteCloser> literalData_;
  Key signer_;
  std::unique_ptr<hashes::Hash> h_;
  packet::Config config_;
};

}  // namespace

base::Result<std::unique_ptr<streams::WriteCloser>> AttachedSign(
    std::unique_ptr<streams::WriteCloser> out, const Entity& signer, const FileHints* hints,
    const packet::Config* config) {
  const FileHints no_hints;
  if (hints == nullptr) hints = &no_hints;
  const packet::Config no_config;
  if (config == nullptr) config = &no_config;

  std::optional<Key> key = signer.signingKey(packet::Config::Now(config));
  if (!key || !key->PrivateKey) return InvalidArgumentError("no valid signing keys");
  if (key->PrivateKey->Encrypted) return InvalidArgumentError("signing key must be decrypted");

  packet::OnePassSignature ops;
  ops.SigType = packet::SigTypeBinary;
  ops.Hash = hashes::Kind::kSHA512;
  ops.PubKeyAlgo = key->PrivateKey->PubKeyAlgo;
  ops.KeyId = key->PrivateKey->KeyId;
  ops.IsLast = true;
  TARN_RETURN_IF_ERROR(ops.Serialize(*out));

  // An unset ModTime is written as 0.
  const uint32_t time =
      hints->ModTime.IsZero() ? 0 : static_cast<uint32_t>(hints->ModTime.Unix());
  // NoOpCloser keeps the literal's Close from closing out, which signatureWriter still needs for
  // the signature.
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<streams::WriteCloser> literal,
                        packet::SerializeLiteral(std::make_unique<packet::NoOpCloser>(*out),
                                                 hints->IsBinary, hints->FileName, time));
  return std::unique_ptr<streams::WriteCloser>(
      std::make_unique<signatureWriter>(std::move(out), std::move(literal), *key, config));
}

}  // namespace openpgp
