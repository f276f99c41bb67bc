// Packets from arbitrary bytes: every packet the reader yields is written back
// where it can be, and every body is read to its end, with a passphrase tried on
// protected keys and on passphrase-encrypted session keys.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/openpgp/packet/encrypted_key.h"
#include "crypto/openpgp/packet/literal.h"
#include "crypto/openpgp/packet/packet.h"
#include "crypto/openpgp/packet/private_key.h"
#include "crypto/openpgp/packet/public_key_v3.h"
#include "crypto/openpgp/packet/signature.h"
#include "crypto/openpgp/packet/signature_v3.h"
#include "crypto/openpgp/packet/symmetric.h"
#include "crypto/openpgp/packet/userid.h"

namespace {

constexpr uint8_t kPassphrase[] = {'p', 'w'};

void Drain(streams::Reader& r) {
  uint8_t buf[512];
  // A bounded number of reads: decompression may expand the input a lot.
  for (int i = 0; i < 256; ++i) {
    if (!r.Read(buf).ok()) return;
  }
}

// Any outcome is fine for arbitrary bytes: only a crash or a sanitizer report counts.
void Exercise(const packet::PacketPtr& p) {
  streams::BufferWriter out;
  if (auto key = std::dynamic_pointer_cast<packet::PrivateKey>(p)) {
    (void)key->Decrypt(kPassphrase);
    (void)key->Serialize(out);
  } else if (auto pub = std::dynamic_pointer_cast<packet::PublicKey>(p)) {
    (void)pub->Serialize(out);
  } else if (auto v3 = std::dynamic_pointer_cast<packet::PublicKeyV3>(p)) {
    (void)v3->Serialize(out);
  } else if (auto sig = std::dynamic_pointer_cast<packet::Signature>(p)) {
    (void)sig->Serialize(out);
  } else if (auto ops = std::dynamic_pointer_cast<packet::OnePassSignature>(p)) {
    (void)ops->Serialize(out);
  } else if (auto ek = std::dynamic_pointer_cast<packet::EncryptedKey>(p)) {
    (void)ek->Serialize(out);
  } else if (auto skesk = std::dynamic_pointer_cast<packet::SymmetricKeyEncrypted>(p)) {
    (void)skesk->Decrypt(kPassphrase);
  } else if (auto se = std::dynamic_pointer_cast<packet::SymmetricallyEncrypted>(p)) {
    const uint8_t key[16] = {};
    auto plain = se->Decrypt(packet::CipherAES128, key);
    if (plain.ok()) {
      Drain(**plain);
      (void)(*plain)->Close();
    }
  } else if (auto literal = std::dynamic_pointer_cast<packet::LiteralData>(p)) {
    Drain(*literal->Body);
  } else if (auto compressed = std::dynamic_pointer_cast<packet::Compressed>(p)) {
    Drain(*compressed->Body);
  } else if (auto uid = std::dynamic_pointer_cast<packet::UserId>(p)) {
    (void)uid->Serialize(out);
  } else if (auto ua = std::dynamic_pointer_cast<packet::UserAttribute>(p)) {
    (void)ua->Serialize(out);
    ua->ImageData();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  packet::Reader reader(std::make_shared<streams::BytesReader>(std::span<const uint8_t>(data, size)));
  for (int i = 0; i < 64; ++i) {
    base::Result<packet::PacketPtr> p = reader.Next();
    if (!p.ok()) {
      if (p.error() == base::EndOfStream()) break;
      continue;  // the failed packet was drained
    }
    Exercise(*p);
  }
  return 0;
}
