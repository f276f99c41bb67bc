// The signatures this process made lately, so that a check of one of them
// (the memory servers check every revision the journal just signed) skips
// the curve arithmetic: a key, signature and data that match one we made
// verify, since we made that signature with the key's private part over
// those very bytes. Anything else is checked in full.
#pragma once

#include <cstdint>
#include <span>

#include "tarncrypto/signing.h"

namespace tarncrypto::internal {

// Notes `info`, just made over `data`.
void NoteMadeSignature(std::span<const uint8_t> data, const SignatureInfo& info);
// Whether `info` over `data` is one that NoteMadeSignature noted and still
// keeps: the same version, key and signature over the same bytes.
bool IsMadeSignature(std::span<const uint8_t> data, const SignatureInfo& info);

}  // namespace tarncrypto::internal
