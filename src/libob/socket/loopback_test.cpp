/*
 * Checks the loopback connections and their listener, mostly with one thread that blocks in a call
 * while the test thread makes the matching call or closes. The threads are not made to reach their
 * wait first, so the expected results have to hold in either order. Each thread is joined before
 * the test ends, and what it wrote is read after the join.
 */
#include "libob/socket/loopback.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/event.h"

namespace libob {
namespace {

// Bounds the wait for an event, so that a call which fails to wake is recorded as a failure.
constexpr base::Duration kLong = base::kSecond * 30;

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Makes a single Read, so the string may be shorter than n; an error is passed on to the caller.
base::Result<std::string> ReadSome(base::Conn& conn, size_t n) {
  std::vector<uint8_t> buf(n);
  TARN_ASSIGN_OR_RETURN(size_t got, conn.Read(buf));
  return std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
}

TEST(LoopbackConnTest, ChunkIsReadInPiecesAndOnlyTheFirstReadWaits) {
  auto [x, y] = NewLoopbackPair();
  std::thread writer([&, x = x] { EXPECT_EQ(*x->Write(Bytes("0123456789")), 10u); });
  EXPECT_EQ(*ReadSome(*y, 4), "0123");
  writer.join();  // the chunk was taken whole: the writer is done
  // No writer is left by now, so this read and the next can be served only from what the first one
  // kept in buf_.
  EXPECT_EQ(*ReadSome(*y, 4), "4567");
  EXPECT_EQ(*ReadSome(*y, 4), "89");
}

TEST(LoopbackConnTest, PartnerReadsWhatIsLeftThenEndOfStream) {
  auto [x, y] = NewLoopbackPair();
  std::thread writer([&, x = x] { ASSERT_TRUE(x->Write(Bytes("hello")).ok()); });
  EXPECT_EQ(*ReadSome(*y, 2), "he");
  writer.join();
  ASSERT_FALSE(x->Close());
  // The first read took the whole chunk and kept "llo" on y's side, where the close of x doesn't
  // reach it. The read after it finds buf_ empty and the channel closed.
  EXPECT_EQ(*ReadSome(*y, 10), "llo");
  EXPECT_EQ(ReadSome(*y, 10).error(), base::EndOfStream());
}

TEST(LoopbackConnTest, WriteAfterCloseAndSecondCloseFail) {
  auto [x, y] = NewLoopbackPair();
  ASSERT_FALSE(x->Close());
  // Fails at x's own closed flag, before the channel is reached.
  EXPECT_EQ(x->Write(Bytes("a")).error().Message(), "invalid argument");
  EXPECT_TRUE(base::isType<InvalidArgumentError>(x->Write(Bytes("a")).error()));
  EXPECT_EQ(x->Close().Message(), "invalid argument");
  EXPECT_FALSE(x->LocalAddr().has_value());
  EXPECT_FALSE(y->RemoteAddr().has_value());
  EXPECT_FALSE(y->SetDeadline(base::Time()));
}

// A read and a write wait on one end, each on its own direction so that
// neither serves the other; the close of x must end both, whichever end
// they wait on.
TEST(LoopbackConnTest, CloseEndsWaitingReadsAndWritesOfBothSides) {
  for (const bool onPartner : {false, true}) {
    SCOPED_TRACE(onPartner ? "waiting on the partner" : "waiting on the closed end");
    auto [x, y] = NewLoopbackPair();
    // The closed end's reads and writes use the same two channels as the partner's, with the
    // directions swapped.
    std::shared_ptr<LoopbackConn> waiting = onPartner ? y : x;
    base::Event read_done, write_done;
    std::thread reader([&] {
      EXPECT_EQ(ReadSome(*waiting, 4).error(), base::EndOfStream());
      read_done.Set();
    });
    std::thread writer([&] {
      // Nobody reads at the other end: only the close ends the wait.
      EXPECT_TRUE(base::isType<InvalidArgumentError>(waiting->Write(Bytes("lost")).error()));
      write_done.Set();
    });
    // May run before either thread has begun to wait. A late Write on x then fails at its closed
    // flag, and one on y fails in the channel, with the same error type.
    ASSERT_FALSE(x->Close());
    // Waiting on the events first records a hang as a failure before join would block on it.
    EXPECT_TRUE(read_done.WaitFor(kLong));
    EXPECT_TRUE(write_done.WaitFor(kLong));
    reader.join();
    writer.join();
  }
}

TEST(LoopbackConnTest, DroppingAnEndEndsThePartnersRead) {
  auto [x, y] = NewLoopbackPair();
  // This drops the sole reference to the end, so its destructor runs and closes both channels.
  x.reset();
  EXPECT_EQ(ReadSome(*y, 4).error(), base::EndOfStream());
}

TEST(LoopbackListenerTest, DialMeetsAccept) {
  LoopbackListener listener;
  EXPECT_EQ(listener.Addr().Network(), "loopback");
  EXPECT_EQ(listener.Addr().String(), "0");
  std::shared_ptr<base::Conn> served;
  std::thread acceptor([&] { served = *listener.Accept(); });
  // Returns once the acceptor thread has taken the other end; served is read after the join.
  base::Result<std::shared_ptr<base::Conn>> dialled = listener.Dial();
  acceptor.join();
  ASSERT_TRUE(dialled.ok());
  // Write waits until the chunk is taken, so it needs a thread of its own beside the read.
  std::thread writer([&] { ASSERT_TRUE((*dialled)->Write(Bytes("ping")).ok()); });
  EXPECT_EQ(*ReadSome(*served, 8), "ping");
  writer.join();
}

TEST(LoopbackListenerTest, CloseEndsWaitingAcceptAndDialAndLaterOnes) {
  LoopbackListener listener;
  base::Event accepted;
  std::thread acceptor([&] {
    EXPECT_EQ(listener.Accept().error().Message(), "invalid argument");
    accepted.Set();
  });
  ASSERT_FALSE(listener.Close());
  EXPECT_TRUE(accepted.WaitFor(kLong));
  acceptor.join();
  // Returns at the closed check instead of waiting for an Accept that won't come.
  EXPECT_EQ(listener.Dial().error().Message(), "invalid argument");
  EXPECT_EQ(listener.Accept().error().Message(), "invalid argument");
  EXPECT_EQ(listener.Close().Message(), "invalid argument");
}

TEST(LoopbackListenerTest, CloseEndsAPendingDial) {
  LoopbackListener listener;
  base::Event dialled;
  std::thread dialler([&] {
    EXPECT_TRUE(base::isType<InvalidArgumentError>(listener.Dial().error()));
    dialled.Set();
  });
  // Nobody accepts here: Dial either finds the listener closed or is woken, withdraws its pending
  // end and fails.
  ASSERT_FALSE(listener.Close());
  EXPECT_TRUE(dialled.WaitFor(kLong));
  dialler.join();
}

}  // namespace
}  // namespace libob
