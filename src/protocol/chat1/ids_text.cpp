/*
 * Gives chat values their text forms and holds the lower-case status names. Both status maps are
 * built from the same pair of arrays, so the two directions agree.
 */
#include <string>

#include "protocol/chat1/enum_table.h"
#include "protocol/chat1/ops.h"

namespace chat1 {
namespace {

// Names and values match by position: "ignored" at index 2 gets 2. A new status needs an entry at
// the same index in both arrays, and both sizes raised.
constexpr std::array<std::string_view, 6> kStatusNames = {"unfiled", "favorite", "ignored",
                                                          "blocked", "muted",    "reported"};
constexpr std::array<int32_t, 6> kStatusValues = {0, 1, 2, 3, 4, 5};

}  // namespace

std::string String(MessageID id) { return std::to_string(id); }

std::string String(MessageType t) {
  // HEADLINE has a name in the tables but not in this text form.
  if (t == MessageType::HEADLINE) return "UNKNOWN";
  std::string name = internal::NameOf(MessageTypeRevMap(), t);
  // An empty name marks a value that the table lacks, such as 11.
  return name.empty() ? "UNKNOWN" : name;
}

std::string String(TopicType t) {
  std::string name = internal::NameOf(TopicTypeRevMap(), t);
  return name.empty() ? "UNKNOWN" : name;
}

const std::map<ConversationStatus, std::string>& ConversationStatusPellumMap() {
  // Built once, on the first call, even if threads race for it, and never deleted, so the returned
  // reference stays valid during program exit.
  static const auto* table = new std::map<ConversationStatus, std::string>(
      internal::ValueToName<ConversationStatus>(kStatusNames, kStatusValues));
  return *table;
}

const std::map<std::string, ConversationStatus, std::less<>>& ConversationStatusPellumRevMap() {
  static const auto* table = new std::map<std::string, ConversationStatus, std::less<>>(
      internal::NameToValue<ConversationStatus>(kStatusNames, kStatusValues));
  return *table;
}

std::string String(const TyperInfo& t) {
  return "typer(u:" + t.Username + " d:" + t.DeviceName + ")";
}

}  // namespace chat1
