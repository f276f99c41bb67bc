// Attached PGP signatures made by the library itself, armoured, with the
// signature ID taken from the binary message.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "crypto/openpgp/keys.h"
#include "crypto/openpgp/read.h"
#include "crypto/streams/streams.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

class PGPKeyBundle;

struct SimpleSignature {
  std::string armored;
  oxbeam1::SigID id;
};

base::Result<SimpleSignature> SimpleSign(std::span<const uint8_t> payload, const PGPKeyBundle& bundle);

// The writer of the message and a function giving the SHA-256 of the binary
// message written so far. Closing the writer closes `out`'s armour, not `out`.
struct AttachedSigner {
  std::unique_ptr<streams::WriteCloser> writer;
  std::function<base::Bytes()> digest;
};
base::Result<AttachedSigner> ArmoredAttachedSign(streams::Writer& out, const openpgp::Entity& signer,
                                                 const openpgp::FileHints* hints, const packet::Config* config);

// An OpenPGP key ring that holds nothing.
class EmptyKeyRing : public openpgp::KeyRing {
 public:
  std::vector<openpgp::Key> KeysById(uint64_t, const openpgp::Fingerprint*) const override { return {}; }
  std::vector<openpgp::Key> KeysByIdUsage(uint64_t, const openpgp::Fingerprint*, uint8_t) const override {
    return {};
  }
  std::vector<openpgp::Key> DecryptionKeys() const override { return {}; }
};

}  // namespace libob
