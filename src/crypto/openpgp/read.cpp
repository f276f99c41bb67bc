/*
 * Opens an OpenPGP message: finds a key or passphrase that decrypts it, peels off compression and
 * hands back the literal data as a stream. ReadMessage collects the session-key packets, opens the
 * encrypted data, pushes the result onto the same packet reader and lets readSignedMessage carry
 * on; a message that is not encrypted goes there at once. Signature and integrity checks run
 * inside the body reader when it reaches the end, so a caller must read UnverifiedBody to its end
 * and then look at SignatureError before relying on the contents.
 */
#include "crypto/openpgp/read.h"

#include <set>

#include "crypto/openpgp/errors/errors.h"
#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/encrypted_key.h"
#include "crypto/openpgp/packet/symmetric.h"
#include "crypto/subtle/subtle.h"

namespace openpgp {
namespace {

using openpgp::errors::ErrKeyIncorrect;
using openpgp::errors::StructuralError;
using openpgp::errors::UnsupportedError;

// One session-key packet can pair with several keys. The pairs share the packet, so a session key
// found through one is there for the others.
struct keyEnvelopePair {
  Key key;
  std::shared_ptr<packet::EncryptedKey> encryptedKey;
};

// The literal contents, checking the signature that follows them at the end.
class signatureCheckReader : public streams::Reader {
 public:
  signatureCheckReader(std::shared_ptr<packet::Reader> packets, SignatureHashes hashes,
                       MessageDetails* md)
      : packets_(std::move(packets)), hashes_(std::move(hashes)), md_(md) {}

  // Passes the data through and hashes it on the way. The outcome of the signature check goes into
  // md_->SignatureError and is not returned by Read; an error from closing the decryption is
  // returned in place of the end.
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    base::Result<size_t> r = md_->LiteralData->Body->Read(buf);
    const size_t n = streams::Count(r);
    // The last read may bring bytes along with the end, so they are hashed before the end is
    // looked at. Data goes through wrapped, which may rewrite line ends, while the signature's
    // suffix later goes straight to h.
    hashes_.wrapped->Update(buf.first(n));
    if (r.ok() || !streams::IsEnd(r.error())) return r;
    if (done_) return r;
    // Further reads at the end must not take another packet or add the suffix to the hash again.
    done_ = true;
    base::Result<packet::PacketPtr> next = packets_->Next();
    if (!next.ok()) {
      md_->SignatureError = next.error();
      return r;
    }
    const packet::PublicKey& signer = *md_->SignedBy->PublicKey;
    if (auto sig = std::dynamic_pointer_cast<packet::Signature>(*next)) {
      md_->Signature = sig;
      if (sig->IssuerFingerprint &&
          subtle::ConstantTimeCompare(*sig->IssuerFingerprint, signer.Fingerprint) != 1) {
        md_->SignatureError = StructuralError("bad key fingerprint");
      } else {
        md_->SignatureError = signer.VerifySignature(*hashes_.h, *sig);
      }
    } else if (auto v3 = std::dynamic_pointer_cast<packet::SignatureV3>(*next)) {
      md_->SignatureV3 = v3;
      md_->SignatureError = signer.VerifySignatureV3(*hashes_.h, *v3);
    } else {
      md_->SignatureError = StructuralError("LiteralData not followed by Signature");
      return r;
    }
    if (md_->decrypted) {
      if (base::Error err = md_->decrypted->Close()) return base::Result<size_t>(n, err);
    }
    return r;
  }

 private:
  std::shared_ptr<packet::Reader> packets_;
  SignatureHashes hashes_;
  MessageDetails* md_;
  bool done_ = false;
};

// The literal contents of a decrypted, unsigned message, checking the
// integrity of the decryption at the end.
class checkReader : public streams::Reader {
 public:
  explicit checkReader(MessageDetails* md) : md_(md) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    base::Result<size_t> r = md_->LiteralData->Body->Read(buf);
    if (!r.ok() && streams::IsEnd(r.error()) && !closed_) {
      closed_ = true;
      // A failed integrity check replaces the end mark but keeps the byte count of this read.
      if (base::Error err = md_->decrypted->Close()) {
        return base::Result<size_t>(streams::Count(r), err);
      }
    }
    return r;
  }

 private:
  MessageDetails* md_;
  bool closed_ = false;
};

// Keeps the details alive for as long as the body is read.
class OwningReader : public streams::Reader {
 public:
  OwningReader(std::shared_ptr<streams::Reader> inner, std::shared_ptr<packet::Reader> packets)
      : inner_(std::move(inner)), packets_(std::move(packets)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return inner_->Read(buf); }

 private:
  std::shared_ptr<streams::Reader> inner_;
  std::shared_ptr<packet::Reader> packets_;
};

base::Result<std::shared_ptr<MessageDetails>> readSignedMessage(
    std::shared_ptr<packet::Reader> packets, std::shared_ptr<MessageDetails> md,
    const KeyRing& keyring) {
  if (!md) md = std::make_shared<MessageDetails>();
  std::optional<SignatureHashes> hashes;
  while (true) {
    TARN_ASSIGN_OR_RETURN(packet::PacketPtr p, packets->Next());
    if (auto compressed = std::dynamic_pointer_cast<packet::Compressed>(p)) {
      TARN_RETURN_IF_ERROR(packets->Push(compressed->Body));
      continue;
    }
    if (auto ops = std::dynamic_pointer_cast<packet::OnePassSignature>(p)) {
      if (!ops->IsLast) return UnsupportedError("nested signatures");
      TARN_ASSIGN_OR_RETURN(SignatureHashes h, hashForSignature(ops->Hash, ops->SigType));
      hashes = std::move(h);
      md->IsSigned = true;
      md->SignedByKeyId = ops->KeyId;
      // With no key found, IsSigned stays true and SignedBy is left unset, and the body is read
      // without a signature check.
      std::vector<Key> keys = keyring.KeysByIdUsage(ops->KeyId, nullptr, KeyFlagSign);
      if (!keys.empty()) md->SignedBy = keys.front();
      continue;
    }
    if (auto literal = std::dynamic_pointer_cast<packet::LiteralData>(p)) {
      md->LiteralData = literal;
      break;
    }
  }
  // md owns the readers through UnverifiedBody, so they point back with a plain pointer; a shared
  // one would make a cycle that is never freed. The details must therefore outlive the reading of
  // the body.
  MessageDetails* raw = md.get();
  if (md->SignedBy && hashes) {
    md->UnverifiedBody = std::make_shared<OwningReader>(
        std::make_shared<signatureCheckReader>(packets, *hashes, raw), packets);
  } else if (md->decrypted) {
    md->UnverifiedBody = std::make_shared<OwningReader>(std::make_shared<checkReader>(raw), packets);
  } else {
    md->UnverifiedBody = md->LiteralData->Body;
  }
  return md;
}

}  // namespace

// Feeds text with CRLF line ends: "a\nb" is hashed as a, CRLF, b, while "a\r\nb" passes unchanged
// because the byte after a CR is skipped. s_ keeps that state between calls, so a CR at the end of
// one buffer and the LF at the start of the next still count as one line end.
void canonicalTextHash::Update(std::span<const uint8_t> data) {
  static const uint8_t kCRLF[2] = {'\r', '\n'};
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (s_ == 1) {
      s_ = 0;
      continue;
    }
    if (data[i] == '\r') {
      s_ = 1;
    } else if (data[i] == '\n') {
      h_->Update(data.subspan(start, i - start));
      h_->Update(kCRLF);
      start = i + 1;
    }
  }
  h_->Update(data.subspan(start));
}

// h and wrapped share one hash. For binary they are the same object; for text wrapped is a filter
// in front of h.
base::Result<SignatureHashes> hashForSignature(hashes::Kind kind, packet::SignatureType type) {
  std::shared_ptr<hashes::Hash> h = hashes::New(kind);
  if (!h) return UnsupportedError("hash not available: " + std::to_string(hashes::Number(kind)));
  switch (type) {
    case packet::SigTypeBinary:
      return SignatureHashes{h, h};
    case packet::SigTypeText:
      return SignatureHashes{h, std::make_shared<canonicalTextHash>(h)};
    default:
      return UnsupportedError("unsupported signature type: " + std::to_string(type));
  }
}

base::Result<std::shared_ptr<MessageDetails>> ReadMessage(const streams::ReaderPtr& in,
                                                          const KeyRing& keyring,
                                                          const PromptFunction& prompt,
                                                          const packet::Config* config) {
  auto packets = std::make_shared<packet::Reader>(in);
  auto md = std::make_shared<MessageDetails>();
  md->IsEncrypted = true;
  std::vector<std::shared_ptr<packet::SymmetricKeyEncrypted>> symKeys;
  std::vector<keyEnvelopePair> pubKeys;
  std::shared_ptr<packet::SymmetricallyEncrypted> se;
  while (!se) {
    TARN_ASSIGN_OR_RETURN(packet::PacketPtr p, packets->Next());
    if (auto sym = std::dynamic_pointer_cast<packet::SymmetricKeyEncrypted>(p)) {
      md->IsSymmetricallyEncrypted = true;
      symKeys.push_back(sym);
    } else if (auto ek = std::dynamic_pointer_cast<packet::EncryptedKey>(p)) {
      md->EncryptedToKeyIds.push_back(ek->KeyId);
      switch (ek->Algo) {
        case packet::PubKeyAlgoRSA:
        case packet::PubKeyAlgoRSAEncryptOnly:
        case packet::PubKeyAlgoElGamal:
        case packet::PubKeyAlgoECDH: {
          // Key ID 0 names no recipient, so the decryption keys of the ring are taken instead of a
          // lookup by ID.
          std::vector<Key> keys = ek->KeyId == 0 ? keyring.DecryptionKeys()
                                                 : keyring.KeysById(ek->KeyId, nullptr);
          for (Key& k : keys) pubKeys.push_back(keyEnvelopePair{std::move(k), ek});
          break;
        }
        default:
          break;
      }
    } else if (auto data = std::dynamic_pointer_cast<packet::SymmetricallyEncrypted>(p)) {
      se = data;
    } else if (std::dynamic_pointer_cast<packet::Compressed>(p) ||
               std::dynamic_pointer_cast<packet::LiteralData>(p) ||
               std::dynamic_pointer_cast<packet::OnePassSignature>(p)) {
      if (!symKeys.empty() || !pubKeys.empty()) {
        return StructuralError("key material not followed by encrypted message");
      }
      // readSignedMessage has to meet this packet again. It gets no details, so it starts new ones
      // and the IsEncrypted set above is dropped.
      packets->Unread(p);
      return readSignedMessage(packets, nullptr, keyring);
    }
  }

  std::shared_ptr<streams::ReadCloser> decrypted;
  // Each pass tries the private keys that are unlocked, then asks. The prompt may unlock a
  // candidate, which the next pass sees since the copies share the PrivateKey, or return a
  // passphrase for the symmetric packets.
  for (int prompts = 0; !decrypted; ++prompts) {
    std::vector<Key> candidates;
    std::set<Fingerprint> seen;
    for (keyEnvelopePair& pair : pubKeys) {
      const std::shared_ptr<packet::PrivateKey>& priv = pair.key.PrivateKey;
      if (!priv) continue;
      if (priv->Encrypted) {
        if (seen.insert(pair.key.PublicKey->Fingerprint).second) candidates.push_back(pair.key);
        continue;
      }
      // A key that does not open the session key leaves it empty; the next is tried.
      if (pair.encryptedKey->Key.empty()) (void)pair.encryptedKey->Decrypt(*priv, config);
      if (pair.encryptedKey->Key.empty()) continue;
      base::Result<std::shared_ptr<streams::ReadCloser>> opened =
          se->Decrypt(pair.encryptedKey->CipherFunc, pair.encryptedKey->Key);
      if (!opened.ok()) {
        // ErrKeyIncorrect means that this session key does not fit, and the next pair is tried;
        // another error ends the search.
        if (opened.error() != ErrKeyIncorrect()) return opened.error();
        continue;
      }
      decrypted = *opened;
      md->DecryptedWith = pair.key;
      break;
    }
    if (decrypted) break;
    // With a limit of 3, passes 0, 1 and 2 ask, and pass 3 tries the keys once more before giving
    // up.
    if ((candidates.empty() && symKeys.empty()) || !prompt || prompts == kMaxKeyPrompts) {
      return ErrKeyIncorrect();
    }
    TARN_ASSIGN_OR_RETURN(std::optional<base::Bytes> passphrase,
                          prompt(candidates, !symKeys.empty()));
    if (!symKeys.empty() && passphrase) {
      for (const auto& sym : symKeys) {
        // A session key from a packet does not prove the passphrase right; se->Decrypt may still
        // refuse it, and then the next packet is tried.
        base::Result<packet::SymmetricKeyEncrypted::SessionKey> session = sym->Decrypt(*passphrase);
        if (!session.ok()) continue;
        base::Result<std::shared_ptr<streams::ReadCloser>> opened =
            se->Decrypt(session->cipher, session->key);
        if (!opened.ok()) {
          if (opened.error() != ErrKeyIncorrect()) return opened.error();
          continue;
        }
        decrypted = *opened;
        break;
      }
      base::SecureWipe(passphrase->data(), passphrase->size());
    }
  }
  md->decrypted = decrypted;
  TARN_RETURN_IF_ERROR(packets->Push(decrypted));
  return readSignedMessage(packets, md, keyring);
}

}  // namespace openpgp
