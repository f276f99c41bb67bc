#include "protocol/oxbeam1/key_material.h"

namespace oxbeam1 {

base::Bytes ToBytes(const PerTeamKeySeed& seed) { return base::Bytes(seed.data(), seed.size()); }

bool IsZero(const PerTeamKeySeed& seed) {
  static constexpr PerTeamKeySeed kZero{};
  return base::ConstantTimeEqual(seed, kZero);
}

}  // namespace oxbeam1
