// Accessors of folder and team key material.
#pragma once

#include "base/nullable.h"
#include "protocol/oxbeam1/teams.h"
#include "protocol/oxbeam1/tlf_keys.h"

namespace oxbeam1 {

inline const Bytes32& Material(const CryptKey& k) { return k.Key; }
inline int32_t Generation(const CryptKey& k) { return k.KeyGeneration; }

inline const Bytes32& Material(const TeamApplicationKey& k) { return k.Key; }
inline PerTeamKeyGeneration Generation(const TeamApplicationKey& k) { return k.KeyGeneration; }

// A new copy of the seed's 32 bytes.
base::Bytes ToBytes(const PerTeamKeySeed& seed);

// Whether every byte is zero, compared in constant time.
bool IsZero(const PerTeamKeySeed& seed);

}  // namespace oxbeam1
