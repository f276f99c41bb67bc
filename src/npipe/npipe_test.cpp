#include "npipe/npipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/format.h"
#include "npipe/errors.h"
#include "platform/winpipe/winpipe.h"

namespace npipe {
namespace {

using base::kMillisecond;
using base::kSecond;

std::string UniquePipeName() {
  static std::atomic<int> counter{0};
  return base::Format("\\\\.\\pipe\\npipe-test-%d-%d", static_cast<int>(getpid()), ++counter);
}

bool IsTimeout(const base::Error& err) {
  const PipeError* pipe = base::errorAs<PipeError>(err);
  return pipe != nullptr && pipe->Timeout();
}

std::string ReadText(PipeConn& conn, size_t size) {
  std::string out;
  std::vector<uint8_t> buffer(size);
  while (out.size() < size) {
    base::Result<size_t> n = conn.Read(std::span(buffer).first(size - out.size()));
    if (!n.ok()) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return out;
}

// A listener with one accepted connection and the client end that dialled it.
struct Connected {
  std::string name = UniquePipeName();
  std::unique_ptr<PipeListener> listener;
  std::unique_ptr<PipeConn> server;
  std::unique_ptr<PipeConn> client;

  explicit Connected(base::Clock& clock = base::SystemClock()) {
    auto listening = Listen(name, clock);
    EXPECT_TRUE(listening.ok()) << listening.error().Message();
    listener = std::move(listening).value();
    std::thread accept([&] {
      auto conn = listener->Accept();
      EXPECT_TRUE(conn.ok()) << conn.error().Message();
      if (conn.ok()) server = std::move(conn).value();
    });
    auto dialled = DialTimeout(name, kSecond * 10, clock);
    accept.join();
    EXPECT_TRUE(dialled.ok()) << dialled.error().Message();
    if (dialled.ok()) client = std::move(dialled).value();
  }
};

TEST(NpipeTest, DialToAMissingPipeRetriesEvery100msThenTimesOut) {
  base::FakeClock clock;
  const std::string name = UniquePipeName();
  base::Error err;
  base::Event done;
  std::thread dial([&] {
    auto conn = DialTimeout(name, kSecond, clock);
    err = conn.error();
    done.Set();
  });
  // Nine waits of 100 ms, then one that stops a millisecond short of the
  // deadline, then the last millisecond.
  std::vector<base::Duration> waits(9, kMillisecond * 100);
  waits.push_back(kMillisecond * 99);
  waits.push_back(kMillisecond);
  for (base::Duration wait : waits) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(wait);
  }
  ASSERT_TRUE(done.WaitFor(kSecond * 30));
  dial.join();
  EXPECT_EQ(err.Message(), base::Format("Timed out waiting for pipe '%s' to come available", name));
  EXPECT_TRUE(IsTimeout(err));
}

TEST(NpipeTest, DialWithoutTimeLeftFailsAtOnce) {
  auto conn = DialTimeout(UniquePipeName(), base::Duration(0));
  EXPECT_TRUE(IsTimeout(conn.error()));
}

TEST(NpipeTest, DialWhileEveryInstanceIsBusyTimesOutWhenTheWaitEnds) {
  Connected pair;
  auto other = DialTimeout(pair.name, kMillisecond * 30);
  EXPECT_TRUE(IsTimeout(other.error())) << other.error().Message();
}

TEST(NpipeTest, MalformedAddresses) {
  for (std::string bad : {"pipe", "\\\\.\\pipe\\", "\\\\host\\pipe\\x"}) {
    SCOPED_TRACE(bad);
    auto conn = DialTimeout(bad, kSecond);
    EXPECT_EQ(conn.error().Message(), base::Format("Invalid pipe address '%s'.", bad));
    EXPECT_FALSE(IsTimeout(conn.error()));
    auto listener = Listen(bad);
    EXPECT_EQ(listener.error().Message(), base::Format("Invalid pipe address '%s'.", bad));
  }
}

TEST(NpipeTest, ListenOnAnExistingPipeFails) {
  Connected pair;
  EXPECT_FALSE(Listen(pair.name).ok());
}

TEST(NpipeTest, BytesBothWaysAndPeerCloseIsEndOfStream) {
  Connected pair;
  ASSERT_TRUE(pair.client && pair.server);
  EXPECT_EQ(pair.client->RemoteAddr()->network, "pipe");
  EXPECT_EQ(pair.listener->Addr().String(), pair.name);
  ASSERT_EQ(*pair.client->Write(base::AsBytes("ping")), 4u);
  EXPECT_EQ(ReadText(*pair.server, 4), "ping");
  ASSERT_EQ(*pair.server->Write(base::AsBytes("pong!")), 5u);
  EXPECT_EQ(ReadText(*pair.client, 5), "pong!");

  EXPECT_FALSE(pair.client->Close());
  uint8_t byte;
  EXPECT_EQ(pair.server->Read(std::span(&byte, 1)).error(), base::EndOfStream());
}

TEST(NpipeTest, SecondCloseIsAnError) {
  Connected pair;
  EXPECT_FALSE(pair.client->Close());
  base::Error again = pair.client->Close();
  EXPECT_TRUE(again.Message().starts_with("Attempt to close a closed socked (handle ")) << again.Message();
  uint8_t byte;
  EXPECT_EQ(SystemErrorNumber(pair.client->Read(std::span(&byte, 1)).error()), 6u)
      << "a closed connection's handle is invalid";
}

TEST(NpipeTest, ReadDeadlineTimesOutAndTheConnectionStaysUsable) {
  base::FakeClock clock;
  Connected pair(clock);
  ASSERT_FALSE(pair.server->SetReadDeadline(clock.Now() + kSecond));
  base::Result<size_t> result(size_t{0});
  base::Event done;
  uint8_t buffer[8];
  std::thread reader([&] {
    result = pair.server->Read(buffer);
    done.Set();
  });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(kSecond);
  ASSERT_TRUE(done.WaitFor(kSecond * 30));
  reader.join();
  EXPECT_EQ(result.error().Message(), base::Format("Pipe IO timed out waiting for '%s'", pair.name));
  EXPECT_TRUE(IsTimeout(result.error()));

  ASSERT_FALSE(pair.server->SetReadDeadline(std::nullopt));
  ASSERT_TRUE(pair.client->Write(base::AsBytes("late")).ok());
  EXPECT_EQ(ReadText(*pair.server, 4), "late");
}

TEST(NpipeTest, PassedDeadlineSetsNoTimer) {
  base::FakeClock clock;
  Connected pair(clock);
  ASSERT_FALSE(pair.server->SetDeadline(clock.Now() - kSecond));
  base::Event done;
  std::string got;
  std::thread reader([&] {
    got = ReadText(*pair.server, 3);
    done.Set();
  });
  ASSERT_TRUE(pair.client->Write(base::AsBytes("abc")).ok());
  ASSERT_TRUE(done.WaitFor(kSecond * 30));
  reader.join();
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(clock.ArmedTimers(), 0);
}

// Reads race short deadlines against a steady stream: whatever a cancelled
// read had already taken must still be returned, so the bytes arrive whole
// and in order.
TEST(NpipeTest, DeadlinesLoseNoBytes) {
  Connected pair;
  constexpr size_t kTotal = 1 << 17;
  std::vector<uint8_t> sent(kTotal);
  for (size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (size_t at = 0; at < kTotal; at += 997) {
      // Uneven gaps, so that chunks land before, at and after the deadlines.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(at % 5 * 60);
      while (std::chrono::steady_clock::now() < until) {
      }
      ASSERT_TRUE(pair.client->Write(std::span(sent).subspan(at, std::min<size_t>(997, kTotal - at))).ok());
    }
    written = true;
  });
  std::vector<uint8_t> got;
  int timeouts = 0;
  uint8_t buffer[4096];
  while (got.size() < kTotal) {
    const bool all_written = written;
    ASSERT_FALSE(pair.server->SetReadDeadline(base::SystemClock().Now() + base::kMicrosecond * 100));
    base::Result<size_t> n = pair.server->Read(buffer);
    if (n.has_value()) got.insert(got.end(), buffer, buffer + *n);
    if (!n.ok()) {
      ASSERT_TRUE(IsTimeout(n.error())) << n.error().Message();
      ++timeouts;
      // Everything was in the pipe before this read began, so a timeout means
      // bytes went missing.
      if (all_written) break;
    }
  }
  writer.join();
  EXPECT_TRUE(got == sent);
  RecordProperty("timeouts", timeouts);
}

TEST(NpipeTest, CloseEndsAWaitingAccept) {
  const std::string name = UniquePipeName();
  auto listener = std::move(Listen(name)).value();
  // Take the first instance, so the next accept creates a new one that a
  // client can see once the accept waits.
  base::Result<std::unique_ptr<PipeConn>> server = SystemError(0);
  std::thread first([&] { server = listener->Accept(); });
  auto client = DialTimeout(name, kSecond * 10);
  first.join();
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(server.ok());

  base::Error err;
  std::thread second([&] { err = listener->Accept().error(); });
  // The new instance shows once the accept has set it up and waits.
  ASSERT_EQ(winpipe::WaitNamedPipe(name, winpipe::kInfinite), 0u);
  EXPECT_FALSE(listener->Close());
  second.join();
  EXPECT_EQ(err, ErrClosed());
  EXPECT_EQ(err.Message(), "Pipe has been closed.");
  EXPECT_EQ(SystemErrorNumber(listener->AcceptPipe().error()), 87u) << "invalid argument after Close";
}

}  // namespace
}  // namespace npipe
