// Armoured PGP signatures (signed messages): their body and ID, the payload
// they carry, and their check against a key bundle.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"
#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/read.h"
#include "libob/naclwrap/sig_strings.h"
#include "libob/pgp/key_bundle.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

struct ParsedSig {
  std::shared_ptr<armor::Block> Block;
  base::Bytes SigBody;  // the whole body of the armour block
  std::shared_ptr<openpgp::MessageDetails> MD;  // of the last Verify
  base::Bytes LiteralData;                      // of the last successful Verify

  oxbeam1::SigID ID() const;
  // The literal data, the signature not checked.
  base::Result<base::Bytes> ExtractPayload() const;
  base::Error AssertPayload(std::span<const uint8_t> expected) const;
  // Checks that `bundle` signed the message, keeping what it signed.
  base::Error Verify(const PGPKeyBundle& bundle);
};

base::Result<ParsedSig> PGPOpenSig(std::string_view armored);
// The whole body and the signature's ID, as OpenSig gives them.
base::Result<OpenedSignature> OpenPGPSig(std::string_view armored);
// The payload and the signature's ID, the signature not checked.
base::Result<std::pair<base::Bytes, oxbeam1::SigID>> SigExtractPGPPayload(std::string_view armored);
base::Result<oxbeam1::SigID> SigAssertPGPPayload(std::string_view armored, std::span<const uint8_t> expected);

// Makes OpenSig and the payload checks read PGP signatures.
void InstallPGPSigReader();

}  // namespace libob
