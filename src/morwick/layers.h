// The primitives of the cascade and of the MACs, over the platform libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace morwick {

// In place: CTR mode with the IV as the first counter block, incremented as a
// big-endian 128-bit number.
void AES256CTR(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv, std::span<uint8_t> data);
void TwofishCTR(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv, std::span<uint8_t> data);
void XSalsa20(std::span<const uint8_t, 32> key, std::span<const uint8_t, 24> nonce, std::span<uint8_t> data);

// Both write 64 bytes to out.
void HMACSHA512(std::span<const uint8_t> key, std::span<const std::span<const uint8_t>> parts,
                std::span<uint8_t, 64> out);
void HMACKeccak512(std::span<const uint8_t> key, std::span<const std::span<const uint8_t>> parts,
                   std::span<uint8_t, 64> out);

// scrypt's output for the password and salt, filling out.
base::Error Scrypt(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint64_t n, uint32_t r,
                   uint32_t p, std::span<uint8_t> out);

}  // namespace morwick
