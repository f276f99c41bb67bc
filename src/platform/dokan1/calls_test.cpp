// A callback's record answers the program only while the callback runs, and
// only for its own request, however many callbacks run at once.
#include "platform/dokan1/calls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/winapi/token.h"
#include "platform/winapi/types.h"

namespace dokan1 {
namespace {

// Counts what it is handed; `answer` is what Add returns.
class CountingListing : public Listing {
 public:
  explicit CountingListing(int answer) : answer_(answer) {}
  int Add(const WIN32_FIND_DATAW&) override {
    ++added;
    return answer_;
  }
  int added = 0;

 private:
  const int answer_;
};

std::vector<uint8_t> UserOf(void* token) {
  if (token == winapi::INVALID_HANDLE_VALUE) return {};
  std::vector<uint8_t> sid = winapi::TokenSid(token, winapi::TokenUser);
  (void)winapi::CloseHandle(token);
  return sid;
}

std::vector<uint8_t> UserSid(uint32_t uid) { return UserOf(winapi::NewUnixToken(uid, uid)); }

TEST(CallsTest, ARecordAnswersOnlyWhileItsCallRuns) {
  WIN32_FIND_DATAW entry{};
  DOKAN_FILE_INFO stranger{};
  EXPECT_EQ(OpenRequestorToken(&stranger), winapi::INVALID_HANDLE_VALUE);
  EXPECT_EQ(FillFindData(&entry, &stranger), 1);

  CountingListing listing(0);
  DOKAN_FILE_INFO copy{};
  {
    Call call(nullptr, nullptr, Requester{.uid = 1234, .gid = 99, .pid = 7}, &listing);
    EXPECT_EQ(call.info()->ProcessId, 7u);
    EXPECT_EQ(UserOf(OpenRequestorToken(call.info())), UserSid(1234));
    EXPECT_EQ(FillFindData(&entry, call.info()), 0);
    EXPECT_EQ(FillFindData(nullptr, call.info()), 1);
    // A copy of the record is not the record.
    copy = *call.info();
    EXPECT_EQ(OpenRequestorToken(&copy), winapi::INVALID_HANDLE_VALUE);
    EXPECT_EQ(FillFindData(&entry, &copy), 1);
  }
  EXPECT_EQ(listing.added, 1);

  // A call without a requester or a listing gives neither.
  Call bare(nullptr, nullptr, std::nullopt);
  EXPECT_EQ(OpenRequestorToken(bare.info()), winapi::INVALID_HANDLE_VALUE);
  EXPECT_EQ(FillFindData(&entry, bare.info()), 1);
}

TEST(CallsTest, ManyCallsAtOnceEachReachTheirOwnRequesterAndListing) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 200;
  std::vector<int> added(kThreads, 0);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &added, &wrong] {
      const uint32_t uid = 1000 + static_cast<uint32_t>(t);
      const std::vector<uint8_t> want = UserSid(uid);
      WIN32_FIND_DATAW entry{};
      for (int round = 0; round < kRounds; ++round) {
        CountingListing listing(0);
        // Nested, as a callback inside another one's lifetime is.
        Call outer(nullptr, nullptr, Requester{.uid = uid, .gid = uid, .pid = uid}, &listing);
        {
          CountingListing inner_listing(1);
          Call inner(nullptr, nullptr, Requester{.uid = uid + 100, .gid = uid, .pid = uid}, &inner_listing);
          if (FillFindData(&entry, inner.info()) != 1 || inner_listing.added != 1) ++wrong[t];
        }
        if (UserOf(OpenRequestorToken(outer.info())) != want) ++wrong[t];
        if (FillFindData(&entry, outer.info()) != 0) ++wrong[t];
        added[t] += listing.added;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_EQ(added[t], kRounds) << "thread " << t;
  }
}

}  // namespace
}  // namespace dokan1
