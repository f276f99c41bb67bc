// Every enumeration's names and values from a hand-typed table, and the text forms.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/chat1/ops.h"

namespace chat1 {
namespace {

using Rows = std::vector<std::pair<std::string, int32_t>>;

// The tables' rows by value, checked against each other.
template <typename E>
Rows TableRows(const std::map<std::string, E, std::less<>>& names, const std::map<E, std::string>& values) {
  // The rows follow the value-to-name map, which is ordered by value, so they come out ascending
  // and the hand-typed lists must be in that order too.
  Rows rows;
  for (const auto& [value, name] : values) {
    rows.emplace_back(name, static_cast<int32_t>(value));
    auto it = names.find(name);
    // The test against end() comes first, so a name missing from the other map fails the check
    // instead of dereferencing end().
    EXPECT_TRUE(it != names.end() && it->second == value) << name;
  }
  // The loop shows that each value's name leads back to it; equal sizes then rule out extra names
  // that no value reaches. With names {A: 0, B: 0} and values {0: A} the loop passes, but 2
  // against 1 fails here.
  EXPECT_EQ(names.size(), values.size());
  return rows;
}

// Pastes the enumeration's name onto both accessors: ROWS(TopicType) becomes
// TableRows(TopicTypeMap(), TopicTypeRevMap()).
#define ROWS(E) TableRows(E##Map(), E##RevMap())

TEST(ChatEnumsTest, NamesAndValues) {
  // Shared by the header and body plaintext versions, which both start at 1 and have no row for 0.
  const Rows versions = {{"V1", 1}, {"V2", 2}, {"V3", 3}, {"V4", 4}, {"V5", 5},
                         {"V6", 6}, {"V7", 7}, {"V8", 8}, {"V9", 9}, {"V10", 10}};
  // Each case pairs the rows read from the maps with the typed ones. They compare as vectors, so
  // names, values, order and count must all agree, and a new enumerator fails until its row is
  // added here. The last case passes its RevMap first because, for the lower-case status names,
  // that is the map from name to value.
  const std::vector<std::pair<Rows, Rows>> cases = {
      {ROWS(ConversationMembersType), {{"TARN", 0}, {"TEAM", 1}, {"IMPTEAM", 2}}},
      {ROWS(MessageType),
       {{"NONE", 0}, {"TEXT", 1}, {"ATTACHMENT", 2}, {"EDIT", 3}, {"DELETE", 4}, {"METADATA", 5},
        {"TLFNAME", 6}, {"HEADLINE", 7}, {"ATTACHMENTUPLOADED", 8}, {"JOIN", 9}, {"LEAVE", 10}}},
      {ROWS(TopicType), {{"NONE", 0}, {"CHAT", 1}, {"DEV", 2}}},
      {ROWS(NotificationKind), {{"GENERIC", 0}, {"ATMENTION", 1}}},
      {ROWS(ConversationStatus),
       {{"UNFILED", 0}, {"FAVORITE", 1}, {"IGNORED", 2}, {"BLOCKED", 3}, {"MUTED", 4}, {"REPORTED", 5}}},
      {ROWS(ConversationMemberStatus), {{"ACTIVE", 0}, {"REMOVED", 1}, {"LEFT", 2}, {"PREVIEW", 3}}},
      {ROWS(TLFVisibility), {{"ANY", 0}, {"PUBLIC", 1}, {"PRIVATE", 2}}},
      {ROWS(InboxResType), {{"VERSIONHIT", 0}, {"FULL", 1}}},
      {ROWS(AssetMetadataType), {{"NONE", 0}, {"IMAGE", 1}, {"VIDEO", 2}, {"AUDIO", 3}}},
      {ROWS(AssetTag), {{"PRIMARY", 0}}},
      {ROWS(OutboxStateType), {{"SENDING", 0}, {"ERROR", 1}}},
      {ROWS(OutboxErrorType), {{"MISC", 0}, {"OFFLINE", 1}, {"IDENTIFY", 2}, {"TOOLONG", 3}, {"DUPLICATE", 4}}},
      {ROWS(HeaderPlaintextVersion), versions},
      {ROWS(BodyPlaintextVersion), versions},
      {ROWS(MessageUnboxedState), {{"VALID", 1}, {"ERROR", 2}, {"OUTBOX", 3}, {"PLACEHOLDER", 4}}},
      {ROWS(MessageUnboxedErrorType), {{"MISC", 0}, {"BADVERSION_CRITICAL", 1}, {"BADVERSION", 2}, {"IDENTIFY", 3}}},
      {ROWS(ConversationErrorType),
       {{"PERMANENT", 0}, {"MISSINGINFO", 1}, {"SELFREKEYNEEDED", 2}, {"OTHERREKEYNEEDED", 3}, {"IDENTIFY", 4},
        {"TRANSIENT", 5}, {"NONE", 6}}},
      {ROWS(ChatActivityType),
       {{"RESERVED", 0}, {"INCOMING_MESSAGE", 1}, {"READ_MESSAGE", 2}, {"NEW_CONVERSATION", 3}, {"SET_STATUS", 4},
        {"FAILED_MESSAGE", 5}, {"MEMBERS_UPDATE", 6}, {"SET_APP_NOTIFICATION_SETTINGS", 7}}},
      {ROWS(StaleUpdateType), {{"CLEAR", 0}, {"NEWACTIVITY", 1}}},
      {ROWS(MessageBoxedVersion), {{"VNONE", 0}, {"V1", 1}, {"V2", 2}}},
      {ROWS(ChannelMention), {{"NONE", 0}, {"ALL", 1}, {"HERE", 2}}},
      {ROWS(SyncInboxResType), {{"CURRENT", 0}, {"INCREMENTAL", 1}, {"CLEAR", 2}}},
      {ROWS(SyncAllNotificationType), {{"STATE", 0}, {"INCREMENTAL", 1}}},
      {TableRows(ConversationStatusPellumRevMap(), ConversationStatusPellumMap()),
       {{"unfiled", 0}, {"favorite", 1}, {"ignored", 2}, {"blocked", 3}, {"muted", 4}, {"reported", 5}}},
  };
  // The number in a failure message is the case's position counted from 0, so "table 3" is
  // NotificationKind. EXPECT lets the loop go on, and one run reports each table that differs.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "table " << i;
}

TEST(ChatEnumsTest, TextForms) {
  // 6 is one past REPORTED and -1 lies below VERSIONHIT. For these enumerations a value without a
  // name gives empty text, unlike MessageType and TopicType, which give "UNKNOWN".
  EXPECT_EQ(String(static_cast<ConversationStatus>(6)), "");
  EXPECT_EQ(String(static_cast<InboxResType>(-1)), "");
  EXPECT_EQ(String(ConversationMembersType::TARN), "TARN");
  EXPECT_EQ(String(MessageBoxedVersion::VNONE), "VNONE");
  EXPECT_EQ(String(OutboxErrorType::TOOLONG), "TOOLONG");
  EXPECT_EQ(String(SyncInboxResType::INCREMENTAL), "INCREMENTAL");
  EXPECT_EQ(String(SyncAllNotificationType::INCREMENTAL), "INCREMENTAL");
  EXPECT_EQ(String(MessageType::TEXT), "TEXT");
  // HEADLINE is a known value with a deliberately different text form; the next check makes sure
  // its real name stays in the table.
  EXPECT_EQ(String(MessageType::HEADLINE), "UNKNOWN");
  EXPECT_EQ(MessageTypeRevMap().at(MessageType::HEADLINE), "HEADLINE");
  // 11 is the first value past the table and LEAVE, 10, the last inside it, so the two checks pin
  // its upper edge.
  EXPECT_EQ(String(static_cast<MessageType>(11)), "UNKNOWN");
  EXPECT_EQ(String(MessageType::LEAVE), "LEAVE");
  EXPECT_EQ(String(TopicType::DEV), "DEV");
  EXPECT_EQ(String(static_cast<TopicType>(3)), "UNKNOWN");
  // The same enumerator is passed twice: %v prints its name and %d its number.
  EXPECT_EQ(base::Format("%v %d", MessageType::EDIT, MessageType::EDIT), "EDIT 3");
  EXPECT_TRUE(Eq(TLFVisibility::PUBLIC, TLFVisibility::PUBLIC));
  EXPECT_FALSE(Eq(TLFVisibility::PUBLIC, TLFVisibility::ANY));
}

}  // namespace
}  // namespace chat1
