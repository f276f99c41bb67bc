/*
 * Exercises the resolver against small DNS servers on loopback ports, each answering from its own
 * thread with a fixed reply, and against a port where nobody listens. The order of the configured
 * addresses decides which path a lookup takes. Results, query counters and captured log lines then
 * show which servers were asked and whose answer was used.
 */
#include "pvl/dns_resolver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "pvl/testing/fakes.h"

namespace pvl {
namespace {

// A DNS server on a loopback UDP port that answers every TXT query with the
// same hand-built reply.
class LoopbackDNS {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. The
  // thread starts last, once the socket and port it and the callers use are set.
  LoopbackDNS(int rcode, std::vector<std::vector<std::string>> records) : rcode_(rcode), records_(std::move(records)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread is joined before the socket is closed, so Serve cannot poll a descriptor that is
  // gone.
  ~LoopbackDNS() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int queries() const { return queries_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short wait lets the loop look at stop_ again even when no query arrives.
      if (poll(&p, 1, 20) <= 0) continue;
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A DNS header takes 12 bytes, and Reply cuts the query at that offset, which would throw on
      // anything shorter.
      if (n < 12) continue;
      // Counted before the reply is sent, so a client that has its answer also sees the raised
      // count.
      ++queries_;
      std::string reply = Reply(std::string(reinterpret_cast<char*>(q), static_cast<size_t>(n)));
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::string Reply(const std::string& query) const {
    std::string r = query.substr(0, 2);           // the query's ID
    r += static_cast<char>(0x81);                 // a response, recursion desired
    r += static_cast<char>(0x80 | rcode_);        // recursion available, the reply code
    // The explicit length keeps the zero byte, which would otherwise end the literal at once.
    r += std::string("\0\1", 2);                  // one question
    r += std::string("\0", 1) + static_cast<char>(rcode_ == 0 ? records_.size() : 0);
    r += std::string(4, '\0');
    r += query.substr(12);  // the question as asked
    if (rcode_ != 0) return r;
    for (const auto& record : records_) {
      std::string rdata;
      // Each string follows a single byte with its length, so "one" takes four bytes and a string
      // may have at most 255.
      for (const std::string& s : record) rdata += static_cast<char>(s.size()) + s;
      r += std::string("\xc0\x0c\x00\x10\x00\x01\x00\x00\x00\x3c", 10);
      // The length goes out high byte first: "one" and "two" take 8 bytes together, written as 0
      // and then 8.
      r += static_cast<char>(rdata.size() >> 8);
      r += static_cast<char>(rdata.size() & 0xff);
      r += rdata;
    }
    return r;
  }

  int rcode_;
  std::vector<std::vector<std::string>> records_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// A loopback port where nothing listens: queries are refused.
std::string DeadAddress() {
  // Binding and closing a socket yields a port number that was free a moment ago.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

TEST(DNSTxtResolverTest, SystemThenBackupsInOrder) {
  // The first record is split into two strings, so joining them and keeping only the last give
  // different results.
  LoopbackDNS system(0, {{"one", "two"}, {"three"}});
  DNSTxtResolver::Options o;
  o.system_server = system.Address();
  o.timeout = 2 * base::kSecond;
  // The system's answer keeps whole records.
  EXPECT_EQ(*DNSTxtResolver(o).LookupTXT(base::Context::Background(), "alice.test"),
            (std::vector<std::string>{"onetwo", "three"}));

  LoopbackDNS failing(2, {});  // SERVFAIL
  LoopbackDNS empty(3, {});    // NXDOMAIN: an answer with no records
  LoopbackDNS multi(0, {{"first", "last"}, {"only"}});
  // With the system's resolver dead, each lookup from here on has to use the backups.
  o.system_server = DeadAddress();
  o.backups = {failing.Address(), multi.Address(), empty.Address()};
  EXPECT_EQ(*DNSTxtResolver(o).LookupTXT(base::Context::Background(), "alice.test"),
            (std::vector<std::string>{"last", "only"}));
  // One query shows that a failing backup is not retried; the zero below shows that the search
  // stops at the first answer.
  EXPECT_EQ(failing.queries(), 1);
  EXPECT_EQ(empty.queries(), 0);

  // SERVFAIL moves on to the next backup, but NXDOMAIN counts as an answer. The result is
  // therefore empty and successful, although a later server has records.
  o.backups = {failing.Address(), empty.Address(), multi.Address()};
  base::Result<std::vector<std::string>> none = DNSTxtResolver(o).LookupTXT(base::Context::Background(), "alice.test");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  o.backups = {failing.Address(), DeadAddress()};
  base::Result<std::vector<std::string>> failed =
      DNSTxtResolver(o).LookupTXT(base::Context::Background(), "alice.test");
  ASSERT_FALSE(failed.ok());
  // The message carries the name as the caller gave it, without the dot added for the backups.
  EXPECT_EQ(failed.error().Message(), "failed to lookup DNS: alice.test");
}

// The backup path says why the system's resolver failed, which resolver it
// tries and why each that fails did.
TEST(DNSTxtResolverTest, TheBackupPathLogsEachStep) {
  LoopbackDNS failing(2, {});
  LoopbackDNS answering(0, {{"found"}});
  testing::FakeProofContext ctx;
  DNSTxtResolver::Options o;
  o.system_server = DeadAddress();
  // The first backup fails and the second answers, so one lookup produces all four kinds of line
  // checked below.
  o.backups = {failing.Address(), answering.Address()};
  o.timeout = 2 * base::kSecond;
  o.log = ctx.GetLog();
  ASSERT_EQ(*DNSTxtResolver(o).LookupTXT(base::Context::Background(), "alice.test"),
            std::vector<std::string>{"found"});
  const std::string lines = ctx.Lines();
  for (const std::string& want : {std::string("DNS LookupTXT failed: "),
                                  "DNS trying backup server: " + failing.Address(),
                                  std::string("DNS backup server failed; "),
                                  "DNS trying backup server: " + answering.Address()}) {
    EXPECT_NE(lines.find(want), std::string::npos) << want << " in\n" << lines;
  }
  // The failure has to be logged before the next server is tried, not gathered up at the end.
  EXPECT_LT(lines.find("DNS backup server failed; "), lines.find("DNS trying backup server: " + answering.Address()));

  // The system's answer needs no backup, and says nothing.
  testing::FakeProofContext quiet;
  LoopbackDNS system(0, {{"one"}});
  // The backups stay set in the options, so the silent log shows that they were not tried. A
  // second context is used because the first already holds DNS lines.
  o.system_server = system.Address();
  o.log = quiet.GetLog();
  ASSERT_TRUE(DNSTxtResolver(o).LookupTXT(base::Context::Background(), "alice.test").ok());
  EXPECT_EQ(quiet.Lines().find("DNS"), std::string::npos);
}

}  // namespace
}  // namespace pvl
