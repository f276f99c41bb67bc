/*
 * Runs the secret store against real files in a temporary folder. The fixture builds a
 * SecretStoreFile with the platform protector and counts how often the creation callback runs;
 * tests then store, read and clear through it, or plant files by hand to play older, damaged or
 * foreign content. Later tests put the locked and per-user views over the same file store, list
 * accounts through fake names, and look at the sealed bytes on disk.
 */
#include "libob/secretstore/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "libob/errors/general_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

// A secret of 32 equal bytes, so tests can tell secrets apart by one number.
LKSecFullSecret Secret(uint8_t v) {
  std::array<uint8_t, 32> a;
  a.fill(v);
  return LKSecFullSecret(a);
}

// The permission bits alone, without the file type.
mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class SecretStoreTest : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.path() + "/data/Oxbeam"; }
  // Writes the file directly, past the sealing, the name check and the creation callback.
  void Write(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(Dir());
    std::ofstream(Dir() + "/" + name) << content;
  }

  // Declared before `file_`, whose initialiser reads it through Dir() and KeyPath(); members are
  // built in the order of their declaration.
  testing::TempDir dir_;
  int created_ = 0;
  // The key lies outside Dir(), so counts of the entries there see the secrets' files alone.
  std::string KeyPath() const { return dir_.path() + "/config/Oxbeam/secretstore.key"; }
  std::shared_ptr<SecretStoreFile> file_ = std::make_shared<SecretStoreFile>(
      Dir(),
      [this](const NormalizedUsername& n) {
        // No test may create a file for another user through `file_`; the others are planted by
        // Write or stored through a second store.
        EXPECT_EQ(n.String(), "alice");
        ++created_;
      },
      PlatformDataProtector(KeyPath()));
  const NormalizedUsername alice_ = NewNormalizedUsername("alice");
};

TEST_F(SecretStoreTest, StoreRetrieveClear) {
  ASSERT_FALSE(file_->StoreSecret(alice_, Secret(1)));
  EXPECT_EQ(created_, 1);
  EXPECT_EQ(Mode(Dir()), 0700u);
  EXPECT_EQ(Mode(Dir() + "/alice.ss"), 0600u);
  auto got = file_->RetrieveSecret(alice_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(got->Equal(Secret(1)));

  ASSERT_FALSE(file_->StoreSecret(alice_, Secret(2)));
  EXPECT_EQ(created_, 1);  // replaced, not created
  EXPECT_TRUE(file_->RetrieveSecret(alice_)->Equal(Secret(2)));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()), {}), 1);  // no temporary left

  ASSERT_FALSE(file_->ClearSecret(alice_));
  EXPECT_TRUE(base::isType<NotFoundError>(file_->RetrieveSecret(alice_).error()));
  // Clearing what is no longer there succeeds.
  EXPECT_FALSE(file_->ClearSecret(alice_));
}

// A user name becomes a file name only when it is a valid user name: nothing
// else can reach outside the folder or name another file in it.
TEST_F(SecretStoreTest, OnlyValidUserNamesNameFiles) {
  // What "../x" would reach, beside the folder.
  const std::string outside = dir_.path() + "/data/x.ss";
  std::filesystem::create_directories(Dir());
  // Thirty-two bytes is the length of a raw secret, so a lookup that got this far would succeed
  // and be noticed.
  std::ofstream(outside) << std::string(32, 'x');
  struct Case {
    std::string name;
    bool valid;
  };
  // The name with a NUL is given its length of 5; built from the literal alone it would stop at
  // "ab" and test nothing of the NUL.
  const std::vector<Case> cases = {
      {"../x", false}, {"a/b", false}, {"a\\b", false}, {std::string("ab\0cd", 5), false},
      {"..", false},   {"", false},    {"x.ss", false},  {"alice", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NormalizedUsername name = NewNormalizedUsername(c.name);
    base::Error stored = file_->StoreSecret(name, Secret(3));
    base::Result<LKSecFullSecret> got = file_->RetrieveSecret(name);
    base::Error cleared = file_->ClearSecret(name);
    if (c.valid) {
      EXPECT_FALSE(stored);
      EXPECT_TRUE(got.ok() && got->Equal(Secret(3)));
      EXPECT_FALSE(cleared);
      continue;
    }
    for (const base::Error& err : {stored, got.error(), cleared}) {
      ASSERT_TRUE(base::isType<BadUsernameError>(err)) << err.Message();
      EXPECT_EQ(err.Message(), "Bad username: '" + c.name + "'");
    }
  }
  EXPECT_EQ(created_, 1) << "only the valid name made a file";
  // The valid case cleared its own file, so the folder ends empty.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()), {}), 0);
  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(32, 'x'))
      << "the file beside the folder was neither replaced nor removed";
}

// A folder that others can read is made private before a secret goes in; a
// file where the folder should be is refused.
TEST_F(SecretStoreTest, ExistingOpenFolderIsTightened) {
  std::filesystem::create_directories(Dir());
  // Set by chmod, since the umask has a say in the mode create_directories gives.
  ASSERT_EQ(::chmod(Dir().c_str(), 0755), 0);
  ASSERT_FALSE(file_->StoreSecret(alice_, Secret(1)));
  EXPECT_EQ(Mode(Dir()), 0700u);
  EXPECT_EQ(Mode(Dir() + "/alice.ss"), 0600u);

  std::filesystem::remove_all(Dir());
  std::ofstream(Dir()) << "not a folder";
  EXPECT_TRUE(file_->StoreSecret(alice_, Secret(1)));
}

// Stored over a file that others could read, the secret file ends 0600.
TEST_F(SecretStoreTest, ReplacedFileIsPrivate) {
  Write("alice.ss", std::string(32, 'a'));
  ASSERT_EQ(::chmod((Dir() + "/alice.ss").c_str(), 0644), 0);
  ASSERT_FALSE(file_->StoreSecret(alice_, Secret(2)));
  EXPECT_EQ(Mode(Dir() + "/alice.ss"), 0600u);
  EXPECT_TRUE(file_->RetrieveSecret(alice_)->Equal(Secret(2)));
}

TEST_F(SecretStoreTest, FileContents) {
  Write("bob.ss", std::string(32, 'k'));
  auto raw = file_->RetrieveSecret(NewNormalizedUsername("bob"));
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE(raw->Equal(LKSecFullSecret(std::array<uint8_t, 32>{'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k',
                                                                 'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k',
                                                                 'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k',
                                                                 'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k'})));
  // No secret is refused, not written empty; an empty file is no secret.
  EXPECT_EQ(file_->StoreSecret(alice_, LKSecFullSecret()).Message(), "secret store: no secret to store for alice");
  // The refusal came before any file was made for the user.
  EXPECT_TRUE(base::isType<NotFoundError>(file_->RetrieveSecret(alice_).error()));
  Write("alice.ss", "");
  EXPECT_FALSE(file_->RetrieveSecret(alice_).ok());
  // Five bytes are fewer than the 24 of the nonce, so Unseal refuses them before it reads the key.
  Write("carol.ss", "short");
  EXPECT_FALSE(file_->RetrieveSecret(NewNormalizedUsername("carol")).ok());
}

TEST_F(SecretStoreTest, ListingAndPrompts) {
  // Written out of order, to show that the list is sorted. Listing goes by name and does not open
  // the files.
  Write("bob.ss", std::string(32, 'b'));
  Write("alice.ss", std::string(32, 'a'));
  Write("notes.txt", "x");
  auto users = file_->GetUsersWithStoredSecrets();
  ASSERT_TRUE(users.ok());
  EXPECT_EQ(*users, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(file_->GetApprovalPrompt(), "Remember login key");
  EXPECT_EQ(file_->GetTerminalPrompt(), "Remember your login key?");
}

TEST_F(SecretStoreTest, LockedAndPerUserViews) {
  SecretStoreLocked none(nullptr);
  EXPECT_FALSE(none.StoreSecret(alice_, Secret(1)));
  auto nothing = none.RetrieveSecret(alice_);
  ASSERT_TRUE(nothing.ok());
  // Success with a nil secret, unlike the file store's NotFoundError.
  EXPECT_TRUE(nothing->IsNil());
  EXPECT_TRUE(none.GetUsersWithStoredSecrets()->empty());
  EXPECT_FALSE(none.ClearSecret(alice_));

  auto locked = std::make_shared<SecretStoreLocked>(file_);
  SecretStoreImp view(alice_, locked);
  // The call goes from the view through the mutex to the file store, and the listing below finds
  // the file it made.
  ASSERT_FALSE(view.StoreSecret(Secret(7)));
  EXPECT_TRUE(view.RetrieveSecret()->Equal(Secret(7)));
  EXPECT_EQ(*locked->GetUsersWithStoredSecrets(), std::vector<std::string>{"alice"});
  EXPECT_EQ(locked->GetApprovalPrompt(), "Remember login key");
}

class FakeNames : public SecretStoreContext {
 public:
  base::Result<AllUsernames> GetAllUserNames() override {
    // Alice is the current user and one of the others too, which puts the handling of duplicates
    // to the test.
    return AllUsernames{NewNormalizedUsername("alice"), {NewNormalizedUsername("bob"), NewNormalizedUsername("alice")}};
  }
};

TEST_F(SecretStoreTest, ConfiguredAccounts) {
  // The capital checks that file names are normalised before they are matched; carol has a secret
  // but no account and must not appear.
  Write("Bob.ss", std::string(32, 'b'));
  Write("carol.ss", std::string(32, 'c'));
  FakeNames names;
  auto accounts = GetConfiguredAccounts(names, file_.get());
  ASSERT_TRUE(accounts.ok());
  ASSERT_EQ(accounts->size(), 2u);
  for (const auto& a : *accounts) EXPECT_EQ(a.HasStoredSecret, a.Username == "bob") << a.Username;
  auto without = GetConfiguredAccounts(names, nullptr);
  ASSERT_TRUE(without.ok());
  for (const auto& a : *without) EXPECT_FALSE(a.HasStoredSecret);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SecretStoreTest, SecretsAreSealedUnderTheUsersKey) {
  ASSERT_FALSE(file_->StoreSecret(alice_, Secret(7)));
  const std::string sealed = ReadAll(Dir() + "/alice.ss");
  EXPECT_EQ(sealed.size(), 24u + 16u + 32u);  // nonce, tag, box: never the 32 raw bytes
  // The secret was 32 bytes of 7, so that run must not show up in the sealed file.
  EXPECT_EQ(sealed.find(std::string(32, '\x07')), std::string::npos);
  EXPECT_EQ(Mode(KeyPath()), 0600u);
  EXPECT_EQ(ReadAll(KeyPath()).size(), 32u);
  EXPECT_TRUE(file_->RetrieveSecret(alice_)->Equal(Secret(7)));

  // Another key does not open it; a damaged box or key file is an error.
  SecretStoreFile other(Dir(), nullptr, PlatformDataProtector(dir_.path() + "/other.key"));
  // The second store shares the folder but has a key of its own, and no creation callback, which
  // StoreSecret allows.
  ASSERT_FALSE(other.StoreSecret(NewNormalizedUsername("bob"), Secret(8)));
  EXPECT_EQ(file_->RetrieveSecret(NewNormalizedUsername("bob")).error().Message(),
            "secret store: the sealed secret does not open with this user's key");
  std::string damaged = sealed;
  // One flipped bit is enough for the box's authentication to fail.
  damaged.back() ^= 1;
  Write("carol.ss", damaged);
  EXPECT_FALSE(file_->RetrieveSecret(NewNormalizedUsername("carol")).ok());
  // A key file of 5 bytes is refused for its length and not replaced with a new key.
  std::ofstream(KeyPath(), std::ios::trunc) << "short";
  EXPECT_FALSE(file_->RetrieveSecret(alice_).ok());
}

TEST_F(SecretStoreTest, ARawSecretIsSealedWhenRead) {
  Write("alice.ss", std::string(32, 'r'));
  auto got = file_->RetrieveSecret(alice_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(got->Equal(Secret('r')));
  EXPECT_EQ(ReadAll(Dir() + "/alice.ss").size(), 72u);
  EXPECT_EQ(created_, 0);  // the file was there
  // This read takes the unsealing path, since the first one left 72 bytes behind.
  EXPECT_TRUE(file_->RetrieveSecret(alice_)->Equal(Secret('r')));
}

}  // namespace
}  // namespace libob
