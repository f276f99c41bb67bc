// The CAST-128 block cipher of RFC 2144 (OpenPGP's CAST5), 128-bit keys only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "crypto/cipher/block.h"

namespace cast5 {

inline constexpr size_t BlockSize = 8;
inline constexpr size_t KeySize = 16;

class Cipher : public cipher::Block {
 public:
  ~Cipher() override;
  size_t BlockSize() const override { return cast5::BlockSize; }
  void Encrypt(uint8_t* dst, const uint8_t* src) const override;
  void Decrypt(uint8_t* dst, const uint8_t* src) const override;

  void keySchedule(std::span<const uint8_t, 16> key);

 private:
  std::array<uint32_t, 16> masking_{};
  std::array<uint8_t, 16> rotate_{};
};

// "CAST5: keys must be 16 bytes" for any other length.
base::Result<std::shared_ptr<const Cipher>> NewCipher(std::span<const uint8_t> key);

// The S-boxes S1 … S8 of RFC 2144.
extern const uint32_t sBox[8][256];

}  // namespace cast5
