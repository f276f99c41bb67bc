/*
 * Builds an attached signature through a chain of writers: the payload enters the signer, the
 * binary message it emits passes through a hashing layer, and the armour encoder turns it into
 * text in the caller's sink. Because the hash sits between signer and armour, the signature ID
 * does not depend on armour headers or line breaks. The payload must be written and the writer
 * closed before the digest or the text is complete.
 */
#include "libob/pgp/simple_sign.h"

#include "crypto/hashes/hashes.h"
#include "crypto/openpgp/armor/armor.h"
#include "libob/errors/key_errors.h"
#include "libob/pgp/key_bundle.h"
#include "libob/tables/version.h"

namespace libob {
namespace {

// Feeds a hash with what reaches the target; closing closes the target only.
class HashingWriteCloser : public streams::WriteCloser {
 public:
  HashingWriteCloser(std::unique_ptr<streams::WriteCloser> target, std::shared_ptr<hashes::Hash> hash)
      : target_(std::move(target)), hash_(std::move(hash)) {}
  using streams::Writer::Write;
  base::Error Write(std::span<const uint8_t> data) override {
    // The target goes first, so data it fails to write is not hashed.
    TARN_RETURN_IF_ERROR(target_->Write(data));
    return hash_->Write(data);
  }
  base::Error Close() override { return target_->Close(); }

 private:
  std::unique_ptr<streams::WriteCloser> target_;
  std::shared_ptr<hashes::Hash> hash_;
};

}  // namespace

base::Result<AttachedSigner> ArmoredAttachedSign(streams::Writer& out, const openpgp::Entity& signer,
                                                 const openpgp::FileHints* hints, const packet::Config* config) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<streams::WriteCloser> armored,
                        armor::Encode(out, "PGP MESSAGE", PGPArmorHeaders()));
  // Shared between the hashing layer and the digest function, so the digest can still be taken
  // after the writer is destroyed.
  std::shared_ptr<hashes::Hash> hash(hashes::New(hashes::Kind::kSHA256));
  auto hashing = std::make_unique<HashingWriteCloser>(std::move(armored), hash);
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<streams::WriteCloser> writer,
                        openpgp::AttachedSign(std::move(hashing), signer, hints, config));
  return AttachedSigner{std::move(writer), [hash] { return hash->Sum(); }};
}

base::Result<SimpleSignature> SimpleSign(std::span<const uint8_t> payload, const PGPKeyBundle& bundle) {
  if (bundle.Entity->PrivateKey == nullptr) return base::Error(std::make_shared<NoSecretKeyError>());
  streams::BufferWriter buf;
  TARN_ASSIGN_OR_RETURN(AttachedSigner signer, ArmoredAttachedSign(buf, *bundle.Entity, nullptr, nullptr));
  TARN_RETURN_IF_ERROR(signer.writer->Write(payload));
  // Closing ends the message, signature included, so it has to come before digest() and before buf
  // is read.
  TARN_RETURN_IF_ERROR(signer.writer->Close());
  TARN_ASSIGN_OR_RETURN(oxbeam1::SigID id, oxbeam1::SigIDFromSlice(signer.digest()));
  return SimpleSignature{std::string(buf.bytes().begin(), buf.bytes().end()), id};
}

}  // namespace libob
