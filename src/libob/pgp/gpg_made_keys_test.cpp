// Keys made by the user's own GPG program, where one is installed: bundles
// read what it writes, as users paste it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "base/error.h"
#include "ioutil/fs.h"
#include "libob/errors/key_errors.h"
#include "libob/pgp/key_bundle.h"

namespace libob {
namespace {

class GpgMadeKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v gpg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gpg installed";
    base::Result<std::string> home = ioutil::TempDir("", "gpg-home-");
    ASSERT_TRUE(home.ok()) << home.error().Message();
    home_ = *home;
    for (const char* who : {"Alice <alice@example.com>", "Bob <bob@example.com>"}) {
      ASSERT_EQ(Gpg(std::string("--passphrase '' --pinentry-mode loopback --quick-gen-key '") + who +
                    "' ed25519 sign never"),
                0);
    }
  }

  void TearDown() override {
    if (home_.empty()) return;
    (void)std::system(("gpgconf --homedir '" + home_ + "' --kill all >/dev/null 2>&1").c_str());
    EXPECT_FALSE(ioutil::RemoveAll(home_));
  }

  // Runs gpg in the test's home; with `out`, its output lands in that file.
  int Gpg(const std::string& args, const std::string& out = "") {
    const std::string to = out.empty() ? "/dev/null" : "'" + home_ + "/" + out + "'";
    return std::system(("gpg --homedir '" + home_ + "' --batch --quiet " + args + " >" + to + " 2>/dev/null").c_str());
  }

  std::string Exported(const std::string& args) {
    EXPECT_EQ(Gpg(args, "export"), 0);
    std::ifstream in(home_ + "/export", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string home_;
};

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST_F(GpgMadeKeysTest, OneKeyTwiceMergesAndTwoKeysAreRefused) {
  const std::string alice = Exported("--export alice@example.com");
  ASSERT_FALSE(alice.empty());
  const std::string twice = alice + alice;
  ReadKeyResult merged = ReadOneKeyFromBytes(Bytes(twice));
  ASSERT_FALSE(merged.err) << merged.err.Message();
  ReadKeyResult once = ReadOneKeyFromBytes(Bytes(alice));
  ASSERT_FALSE(once.err) << once.err.Message();
  EXPECT_EQ(merged.bundle->GetFingerprint().String(), once.bundle->GetFingerprint().String());

  const std::string both = Exported("--export alice@example.com bob@example.com");
  ReadKeyResult two = ReadOneKeyFromBytes(Bytes(both));
  ASSERT_TRUE(base::isType<TooManyKeysError>(two.err));
  EXPECT_EQ(two.err.Message(), "Too many keys (2) found");
}

TEST_F(GpgMadeKeysTest, AnArmouredPublicKeyEncodesAsItsOwnText) {
  const std::string text = Exported("--armor --export bob@example.com");
  ReadKeyResult read = ReadOneKeyFromString(text);
  ASSERT_FALSE(read.err) << read.err.Message();
  EXPECT_EQ(read.bundle->Encode(), text);
}

}  // namespace
}  // namespace libob
