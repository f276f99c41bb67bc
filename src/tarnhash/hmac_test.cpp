/*
 * Checks DefaultHMAC against known answers and against the openssl command, then the errors of
 * HMAC::Verify and the encodings shared with Hash. The reference digests carry no type byte, so
 * the tests put 01 in front before comparing. The openssl test needs more than the library: it
 * writes a temporary file, runs a shell command and reads one line of its output.
 */
#include "tarnhash/hmac.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/nullable.h"
#include "tarnhash/errors.h"

namespace tarnhash {
namespace {

base::Bytes Repeat(uint8_t b, size_t n) { return base::Bytes(n, b); }

// RFC 4231, the cases with the full 32-byte output.
TEST(HmacTest, KnownAnswers) {
  base::Bytes counting;
  for (uint8_t i = 1; i <= 25; ++i) counting.push_back(i);
  struct Case {
    base::Bytes key;
    base::Bytes data;
    std::string mac;
  };
  // The 131-byte keys are longer than the 64-byte SHA-256 block and are hashed before use; the
  // shorter keys are padded with zeros to the block size.
  const std::vector<Case> cases = {
      {Repeat(0x0b, 20), base::Bytes::FromString("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {base::Bytes::FromString("Jefe"), base::Bytes::FromString("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting, Repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Repeat(0xaa, 131), base::Bytes::FromString("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Repeat(0xaa, 131),
       base::Bytes::FromString("This is a test using a larger than block-size key and a larger than block-size "
                               "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    base::Result<HMAC> mac = DefaultHMAC(c.key, c.data);
    ASSERT_TRUE(mac.ok());
    EXPECT_EQ(mac->String(), "01" + c.mac);
    EXPECT_TRUE(mac->IsValid());
    EXPECT_TRUE(mac->Verify(c.key, c.data).ok());
  }
}

// The openssl command computes the same HMAC for random keys around the block
// size and random data.
TEST(HmacTest, AgreesWithOpenSslCommand) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  // The fixed seed gives the same keys and data on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Keys of 63 and 64 bytes are used as they are and 65 is the first size to be hashed, so these
  // three straddle the switch.
  for (size_t key_size : {1, 32, 63, 64, 65, 200}) {
    base::Bytes key, data;
    for (size_t i = 0; i < key_size; ++i) key.push_back(static_cast<uint8_t>(rng()));
    for (size_t i = 0; i < key_size * 3; ++i) data.push_back(static_cast<uint8_t>(rng()));
    char path[] = "/tmp/hmac-data-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so path must be a writable array and
    // names the real file from here on.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    const std::string command =
        base::Format("openssl mac -digest SHA256 -macopt hexkey:%x -in %s HMAC", key, std::string(path));
    // The deleter runs pclose on each way out, including an ASSERT that returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe.get()), nullptr) << command;
    std::string want(line);
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
    // String prints lower-case hex, so the command's output is folded to match.
    for (char& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(DefaultHMAC(key, data)->String(), "01" + want) << "key size " << key_size;
    ::unlink(path);
  }
}

TEST(HmacTest, VerifyErrorsInOrder) {
  const base::Bytes key = base::Bytes::FromString("key");
  const HMAC mac = *DefaultHMAC(key, base::AsBytes("data"));

  base::Error wrong_key = mac.Verify(base::AsBytes("other"), base::AsBytes("data"));
  // The "expected" side of the message is the HMAC under the key given to Verify, here the wrong
  // one.
  const HMAC of_other = *DefaultHMAC(base::AsBytes("other"), base::AsBytes("data"));
  EXPECT_EQ(wrong_key.Message(), "Hash mismatch: expected " + of_other.String() + ", got " + mac.String());
  EXPECT_TRUE(base::causeIs<HashMismatchError>(mac.Verify(key, base::AsBytes("datA"))));

  EXPECT_TRUE(base::causeIs<InvalidHashError>(HMAC().Verify(key, {})));
  base::Bytes typed = mac.Bytes();
  // Type 9 keeps the length and is not zero, so the bytes still decode; Verify then stops at the
  // type although key and data are right.
  typed[0] = 9;
  HMAC unknown;
  ASSERT_TRUE(unknown.UnmarshalBinary(typed).ok());
  EXPECT_EQ(unknown.Verify(key, base::AsBytes("data")).Message(), "Unknown hash type HashType(9)");
}

TEST(HmacTest, FormsAreThoseOfHash) {
  const HMAC mac = *DefaultHMAC(base::AsBytes("k"), base::AsBytes("d"));
  HMAC back;
  ASSERT_TRUE(back.UnmarshalBinary(*mac.MarshalBinary()).ok());
  EXPECT_EQ(back, mac);
  ASSERT_TRUE(back.UnmarshalText(*mac.MarshalText()).ok());
  EXPECT_EQ(back, mac);
  EXPECT_TRUE(HMAC().MarshalBinary()->is_null());
  // One byte short of the minimum of 33. The failed read also empties back, which held a valid
  // HMAC until now.
  EXPECT_FALSE(back.UnmarshalBinary(base::Bytes(32, 1)).ok());
  EXPECT_FALSE(back.IsValid());
}

}  // namespace
}  // namespace tarnhash
