// String-to-key specifiers: turning a passphrase into key bytes, reading and
// writing the specifiers that protect secret keys and session keys, and the
// table of OpenPGP hash identifiers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/result.h"
#include "crypto/entropy/source.h"
#include "crypto/hashes/hashes.h"
#include "crypto/streams/streams.h"

namespace s2k {

// Settings for writing a specifier. A missing Config is one with both fields 0.
struct Config {
  hashes::Kind Hash = hashes::Kind::kNone;  // none means SHA-1
  int S2KCount = 0;                         // 0 means 65536
};

// Fills the whole output with key bytes derived from the passphrase. It reuses
// one hash instance, so one function must not run on two threads at once.
using KeyFunction = std::function<void(std::span<uint8_t> out, std::span<const uint8_t> passphrase)>;

// Reads a specifier. A GNU extension (dummy or smart card) gives an empty
// function and no error: the key holds no usable secret.
base::Result<KeyFunction> Parse(streams::Reader& in);

// Writes an iterated and salted specifier and derives the key into `key`.
base::Error Serialize(streams::Writer& out, std::span<uint8_t> key, entropy::Source& rand,
                      std::span<const uint8_t> passphrase, const Config* config);

void Simple(std::span<uint8_t> out, hashes::Hash& h, std::span<const uint8_t> passphrase);
void Salted(std::span<uint8_t> out, hashes::Hash& h, std::span<const uint8_t> passphrase,
            std::span<const uint8_t> salt);
void Iterated(std::span<uint8_t> out, hashes::Hash& h, std::span<const uint8_t> passphrase,
              std::span<const uint8_t> salt, int count);

std::optional<hashes::Kind> HashIdToHash(uint8_t id);
std::optional<uint8_t> HashToHashId(hashes::Kind kind);

// The count byte a Config asks for, and the coding of counts.
uint8_t EncodedCount(const Config* config);
uint8_t EncodeCount(int count);
int DecodeCount(uint8_t code);

}  // namespace s2k
