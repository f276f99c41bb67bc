// The kinds of veldra messages and the line that opens an armoured one.
#pragma once

#include <string>
#include <string_view>

namespace veldra {

enum class MessageType : int {
  kEncryption = 0,
  kAttachedSignature = 1,
  kDetachedSignature = 2,
  kSigncryption = 3,
};

// "an encrypted message", ..., or "an unknown message type".
std::string_view String(MessageType type);

// "BEGIN <brand> VELDRA <type words>", the brand left out when empty; empty for
// a type without armour words (signcryption and unknown types).
std::string MakeArmorHeader(MessageType type, std::string_view brand);

}  // namespace veldra
