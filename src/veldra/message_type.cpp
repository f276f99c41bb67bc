/*
 * Puts a message type into words, for readers through String and for the armour's first line
 * through MakeArmorHeader. The header is built by MakeFrame from ArmorWords: kEncryption with the
 * brand "X" gives "BEGIN X VELDRA ENCRYPTED MESSAGE".
 */
#include "veldra/message_type.h"

namespace veldra {
namespace {

// The armour words of a type, or empty for a type that has none.
std::string_view ArmorWords(MessageType type) {
  switch (type) {
    case MessageType::kEncryption: return "ENCRYPTED MESSAGE";
    case MessageType::kAttachedSignature: return "SIGNED MESSAGE";
    case MessageType::kDetachedSignature: return "DETACHED SIGNATURE";
    default: return {};
  }
}

std::string MakeFrame(std::string_view name, MessageType type, std::string_view brand) {
  const std::string_view words = ArmorWords(type);
  // kSigncryption has no armour words, so its frame is an empty string, not an error.
  if (words.empty()) return {};
  std::string frame(name);
  if (!brand.empty()) {
    frame += ' ';
    frame += brand;
  }
  frame += " VELDRA ";
  frame += words;
  return frame;
}

}  // namespace

std::string_view String(MessageType type) {
  switch (type) {
    case MessageType::kEncryption: return "an encrypted message";
    case MessageType::kAttachedSignature: return "an attached signature";
    case MessageType::kDetachedSignature: return "a detached signature";
    case MessageType::kSigncryption: return "a signed and encrypted message";
  }
  // Reached by values outside the enumerators; without a default, compilers can warn when a case
  // is left out.
  return "an unknown message type";
}

std::string MakeArmorHeader(MessageType type, std::string_view brand) { return MakeFrame("BEGIN", type, brand); }

}  // namespace veldra
