// Reading OpenPGP messages (RFC 4880 section 11.3) and making signed ones.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "crypto/openpgp/keys.h"
#include "crypto/openpgp/packet/literal.h"
#include "crypto/openpgp/packet/signature_v3.h"

namespace openpgp {

struct MessageDetails {
  bool IsEncrypted = false;
  std::vector<uint64_t> EncryptedToKeyIds;
  bool IsSymmetricallyEncrypted = false;
  Key DecryptedWith;  // empty when a passphrase opened the message
  bool IsSigned = false;
  uint64_t SignedByKeyId = 0;
  std::optional<Key> SignedBy;
  std::shared_ptr<packet::LiteralData> LiteralData;
  // The contents. SignatureError, Signature and SignatureV3 are set once it
  // has been read to its end; until then the contents are unverified.
  streams::ReaderPtr UnverifiedBody;
  base::Error SignatureError;
  std::shared_ptr<packet::Signature> Signature;
  std::shared_ptr<packet::SignatureV3> SignatureV3;

  std::shared_ptr<streams::ReadCloser> decrypted;
};

// Asked when no unlocked key opened a session key: it may unlock some of the
// candidates and return no passphrase, or return a passphrase for the
// passphrase-encrypted session keys.
using PromptFunction = std::function<base::Result<std::optional<base::Bytes>>(
    const std::vector<Key>& keys, bool symmetric)>;

// A read asks at most this many times; when no answer has opened the message
// by then it fails with ErrKeyIncorrect, so a prompt that never succeeds (a
// stored wrong passphrase, say) cannot keep it going for ever.
inline constexpr int kMaxKeyPrompts = 10;

base::Result<std::shared_ptr<MessageDetails>> ReadMessage(const streams::ReaderPtr& in,
                                                          const KeyRing& keyring,
                                                          const PromptFunction& prompt,
                                                          const packet::Config* config);

// The hash that a signature is checked against, and the one the contents go
// into (for text signatures, behind the canonical line-end conversion).
struct SignatureHashes {
  std::shared_ptr<hashes::Hash> h;
  std::shared_ptr<hashes::Hash> wrapped;
};
base::Result<SignatureHashes> hashForSignature(hashes::Kind kind, packet::SignatureType type);

// Writes every line feed not preceded by a carriage return as CR LF.
class canonicalTextHash : public hashes::Hash {
 public:
  explicit canonicalTextHash(std::shared_ptr<hashes::Hash> h) : h_(std::move(h)) {}
  void Update(std::span<const uint8_t> data) override;
  base::Bytes Sum() const override { return h_->Sum(); }
  void Reset() override {
    h_->Reset();
    s_ = 0;
  }
  size_t Size() const override { return h_->Size(); }
  size_t BlockSize() const override { return h_->BlockSize(); }

 private:
  std::shared_ptr<hashes::Hash> h_;
  int s_ = 0;
};

struct FileHints {
  bool IsBinary = false;
  std::string FileName;
  base::Time ModTime;  // zero means none
};

// Starts a signed message (one-pass signature, literal data, signature) on
// `out`; closing the returned writer signs and closes `out`.
base::Result<std::unique_ptr<streams::WriteCloser>> AttachedSign(
    std::unique_ptr<streams::WriteCloser> out, const Entity& signer, const FileHints* hints,
    const packet::Config* config);

}  // namespace openpgp
