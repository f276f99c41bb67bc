// Proof services, device types, veldra armour header lines and the base-58
// digit table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace libob {

// A proof service's name to its proof type.
const std::map<std::string, int, std::less<>>& RemoteServiceTypes();

const std::set<std::string, std::less<>>& DefaultDeviceTypes();
const std::set<std::string, std::less<>>& AllDeviceTypes();

// "BEGIN OXBEAM VELDRA ENCRYPTED MESSAGE", "... SIGNED MESSAGE" and
// "... DETACHED SIGNATURE".
const std::string& encryptionArmorHeader();
const std::string& signedArmorHeader();
const std::string& detachedArmorHeader();

// A byte to its base-58 digit value, 255 for bytes outside the alphabet.
const std::array<uint8_t, 256>& alphabetMap();

}  // namespace libob
