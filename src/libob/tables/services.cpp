#include "libob/tables/services.h"

#include <string_view>

#include "veldra/message_type.h"

namespace libob {
namespace {

constexpr std::string_view kBrand = "OXBEAM";
constexpr std::string_view kBase58Alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

const std::string& Header(veldra::MessageType type) {
  static const auto* headers = new std::array<std::string, 3>{
      veldra::MakeArmorHeader(veldra::MessageType::kEncryption, kBrand),
      veldra::MakeArmorHeader(veldra::MessageType::kAttachedSignature, kBrand),
      veldra::MakeArmorHeader(veldra::MessageType::kDetachedSignature, kBrand),
  };
  return (*headers)[static_cast<int>(type)];
}

}  // namespace

const std::map<std::string, int, std::less<>>& RemoteServiceTypes() {
  static const auto* types = new std::map<std::string, int, std::less<>>{
      {"oxbeam", 1},   {"twitter", 2},     {"github", 3}, {"reddit", 4},  {"coinbase", 5},
      {"hackernews", 6}, {"facebook", 8}, {"https", 1000}, {"http", 1000}, {"dns", 1001},
      {"proofbench", 100001},
  };
  return *types;
}

const std::set<std::string, std::less<>>& DefaultDeviceTypes() {
  static const auto* types = new std::set<std::string, std::less<>>{"desktop", "mobile"};
  return *types;
}

const std::set<std::string, std::less<>>& AllDeviceTypes() {
  static const auto* types = new std::set<std::string, std::less<>>{"desktop", "mobile", "backup"};
  return *types;
}

const std::string& encryptionArmorHeader() { return Header(veldra::MessageType::kEncryption); }
const std::string& signedArmorHeader() { return Header(veldra::MessageType::kAttachedSignature); }
const std::string& detachedArmorHeader() { return Header(veldra::MessageType::kDetachedSignature); }

const std::array<uint8_t, 256>& alphabetMap() {
  static const auto* map = [] {
    auto* m = new std::array<uint8_t, 256>;
    m->fill(255);
    for (size_t i = 0; i < kBase58Alphabet.size(); ++i) (*m)[static_cast<uint8_t>(kBase58Alphabet[i])] = static_cast<uint8_t>(i);
    return m;
  }();
  return *map;
}

}  // namespace libob
