#include "rpc/socket_conn.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/context.h"

namespace rpc {
namespace {

// TryWrite takes what the socket holds and never waits: once the socket is
// full it takes nothing, and it takes more once the peer has read.
TEST(SocketConnTest, TryWriteNeverWaits) {
  auto pair = std::move(SocketPair()).value();
  const std::vector<uint8_t> chunk(64 << 10, 0x33);
  size_t sent = 0;
  for (;;) {
    base::Result<size_t> n = pair.first->TryWrite(chunk);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    sent += *n;
    if (*n < chunk.size()) break;
    ASSERT_LT(sent, size_t{1} << 30) << "a socket pair holds less than this";
  }
  base::Result<size_t> full = pair.first->TryWrite(chunk);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, 0u);

  std::vector<uint8_t> buffer(sent);
  size_t got = 0;
  while (got < sent) {
    base::Result<size_t> n = pair.second->Read(std::span(buffer).subspan(got));
    ASSERT_TRUE(n.ok());
    got += *n;
  }
  base::Result<size_t> again = pair.first->TryWrite(chunk);
  ASSERT_TRUE(again.ok());
  EXPECT_GT(*again, 0u);

  (void)pair.second->Close();
  base::Result<size_t> closed = pair.first->TryWrite(chunk);
  EXPECT_FALSE(closed.ok()) << "a peer that is gone is an error, not a full socket";
}

// WriteUntil waits while the socket is full: it ends with all of the bytes
// once the peer reads them, or with what went out and the context's error.
TEST(SocketConnTest, WriteUntilWaitsForTheContext) {
  auto pair = std::move(SocketPair()).value();
  const std::vector<uint8_t> big(size_t{8} << 20, 0x44);  // far more than the socket holds

  auto [ctx, cancel] = base::Context::Background().WithTimeout(base::kMillisecond * 20);
  base::Result<size_t> stuck = pair.first->WriteUntil(ctx, big);
  EXPECT_EQ(stuck.error(), base::DeadlineExceeded());
  ASSERT_TRUE(stuck.has_value());
  EXPECT_GT(*stuck, 0u);
  EXPECT_LT(*stuck, big.size());
  cancel();

  const size_t total = *stuck + big.size();
  std::thread reader([&] {
    std::vector<uint8_t> buffer(64 << 10);
    size_t got = 0;
    while (got < total) {
      base::Result<size_t> n = pair.second->Read(buffer);
      ASSERT_TRUE(n.ok());
      got += *n;
    }
  });
  auto [open_ctx, stop] = base::Context::Background().WithCancel();
  base::Result<size_t> whole = pair.first->WriteUntil(open_ctx, big);
  EXPECT_TRUE(whole.ok()) << whole.error().Message();
  EXPECT_EQ(whole.has_value() ? *whole : 0, big.size());
  reader.join();
  stop();
}

}  // namespace
}  // namespace rpc
