// SHA-512 over the concatenation of byte strings.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

namespace ed25519 {

void Sha512(std::initializer_list<std::span<const uint8_t>> parts, std::span<uint8_t, 64> digest);

}  // namespace ed25519
