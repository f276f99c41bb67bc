// The chat notifications on the wire: method names, kinds and argument keys,
// from a hand-typed table, read back by an independent MessagePack decoder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/chat1/chat1.h"
#include "protocol/oxbeam1/testing/fake_client.h"
#include "protocol/oxbeam1/testing/wire_view.h"

namespace chat1 {
namespace {

using Keys = std::vector<std::string>;
using oxbeam1::testing::WireView;

// One row of the table: the expected method name, the expected keys of its argument, and the call
// that should produce them. The keys are compared as a vector, so they must be listed in the order
// in which WireView returns them.
struct Expected {
  const char* method;
  Keys arg_keys;
  std::function<base::Error(NotifyChatClient&)> send;
};

TEST(NotifyChatTest, EveryNotificationByTable) {
  const base::Context ctx = base::Context::Background();
  // The lambdas hold `ctx` by reference, so it has to be declared before the table and outlive it.
  // An argument written as {} has default values; an optional field left unset is not sent, which
  // is why ChatTLFFinalize lists no "conv" here.
  const Expected table[] = {
      {"chat.1.NotifyChat.NewChatActivity", {"activity", "uid"},
       [&](NotifyChatClient& c) { return c.NewChatActivity(ctx, {}); }},
      {"chat.1.NotifyChat.ChatIdentifyUpdate", {"update"},
       [&](NotifyChatClient& c) { return c.ChatIdentifyUpdate(ctx, {}); }},
      {"chat.1.NotifyChat.ChatTLFFinalize", {"convID", "finalizeInfo", "uid"},
       [&](NotifyChatClient& c) { return c.ChatTLFFinalize(ctx, {}); }},
      {"chat.1.NotifyChat.ChatTLFResolve", {"convID", "resolveInfo", "uid"},
       [&](NotifyChatClient& c) { return c.ChatTLFResolve(ctx, {}); }},
      {"chat.1.NotifyChat.ChatInboxStale", {"uid"},
       [&](NotifyChatClient& c) { return c.ChatInboxStale(ctx, Oxbeam1UID()); }},
      {"chat.1.NotifyChat.ChatThreadsStale", {"uid", "updates"},
       [&](NotifyChatClient& c) { return c.ChatThreadsStale(ctx, {}); }},
      {"chat.1.NotifyChat.ChatTypingUpdate", {"typingUpdates"},
       [&](NotifyChatClient& c) {
         return c.ChatTypingUpdate(ctx, base::List<ConvTypingUpdate>::Empty());
       }},
      {"chat.1.NotifyChat.ChatJoinedConversation", {"conv", "uid"},
       [&](NotifyChatClient& c) { return c.ChatJoinedConversation(ctx, {}); }},
      {"chat.1.NotifyChat.ChatLeftConversation", {"convID", "uid"},
       [&](NotifyChatClient& c) { return c.ChatLeftConversation(ctx, {}); }},
  };
  for (const Expected& e : table) {
    // A fresh fake for each row, so that `sent` holds this row's call alone and the count of 1
    // below means something.
    auto fake = std::make_shared<oxbeam1::wiretest::FakeClient>();
    NotifyChatClient client(fake);
    // An error converts to true when it is set, so this asserts success. ASSERT ends the whole
    // test at the first bad row, because the lines below read sent[0], which has to exist.
    ASSERT_FALSE(e.send(client)) << e.method;
    ASSERT_EQ(fake->sent.size(), 1u) << e.method;
    const auto& sent = fake->sent[0];
    EXPECT_EQ(sent.method, e.method);
    EXPECT_TRUE(sent.notify) << e.method;
    // The argument record travels inside an array of one element, so its keys are read from
    // element 0.
    WireView args(sent.arg);
    ASSERT_TRUE(args.IsArray()) << e.method;
    ASSERT_EQ(args.Size(), 1u) << e.method;
    EXPECT_EQ(args.At(0).Keys(), e.arg_keys) << e.method;
  }
}

TEST(NotifyChatTest, EmptyTypingListIsSentEmptyNotNil) {
  auto fake = std::make_shared<oxbeam1::wiretest::FakeClient>();
  NotifyChatClient client(fake);
  ASSERT_FALSE(client.ChatTypingUpdate(base::Context::Background(), base::List<ConvTypingUpdate>::Empty()));
  WireView arg = WireView(fake->sent.at(0).arg).At(0);
  // Being an array is what tells an empty list from nil on the wire; the size check then shows
  // that nothing was put in it.
  EXPECT_TRUE(arg["typingUpdates"].IsArray());
  EXPECT_EQ(arg["typingUpdates"].Size(), 0u);
}

TEST(NotifyChatTest, FinalizeWithAConversationCarriesIt) {
  auto fake = std::make_shared<oxbeam1::wiretest::FakeClient>();
  NotifyChatClient client(fake);
  // Setting Conv adds "conv" to the three keys that the table expects from a default argument.
  ASSERT_FALSE(client.ChatTLFFinalize(base::Context::Background(), ChatTLFFinalizeArg{.Conv = ConversationLocal{}}));
  EXPECT_EQ(WireView(fake->sent.at(0).arg).At(0).Keys(), (Keys{"conv", "convID", "finalizeInfo", "uid"}));
}

TEST(NotifyChatTest, TransportErrorComesBackUnchanged) {
  auto fake = std::make_shared<oxbeam1::wiretest::FakeClient>();
  // The fake hands this error back from the send, and the client must return its message word for
  // word, with no prefix.
  fake->error = base::NewError("pipe closed");
  NotifyChatClient client(fake);
  EXPECT_EQ(client.ChatInboxStale(base::Context::Background(), Oxbeam1UID("u")).Message(), "pipe closed");
}

TEST(NotifyChatTest, ActivityWithItsCaseMissing) {
  // The type says SET_STATUS while the field for that case is still empty.
  ChatActivity a{.ActivityType__ = ChatActivityType::SET_STATUS};
  base::Result<ChatActivityType> type = a.ActivityType();
  // The result carries a value and an error together. RESERVED is only a filler here, so a caller
  // has to look at the error before using the type.
  EXPECT_EQ(type.value(), ChatActivityType::RESERVED);
  EXPECT_EQ(type.error().Message(), "unexpected nil value for SetStatus__");
  // Filling the matching field makes the same record consistent: the error goes away and
  // SetStatus() can be read.
  a.SetStatus__ = SetStatusInfo{.Status = ConversationStatus::MUTED};
  EXPECT_FALSE(a.ActivityType().error());
  EXPECT_EQ(a.SetStatus().Status, ConversationStatus::MUTED);
}

}  // namespace
}  // namespace chat1
