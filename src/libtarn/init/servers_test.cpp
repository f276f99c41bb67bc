/*
 * Checks which server an address leads to, how servers are named, and that a folder's ID stays
 * unique and stable. Each test gets its own local registry, a quiet logger and a fresh temporary
 * folder for on-disk servers and ID files. The remote cases check the type and address of the
 * client and need no server to answer.
 */
#include "libtarn/init/servers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "libtarn/bserver/block_server.h"
#include "libtarn/keys/key_server.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/remote/bserver_remote.h"
#include "libtarn/remote/mdserver_remote.h"
#include "libtarn/testing/local_config.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"

namespace libtarn {
namespace {

using Quiet = logger::testing::QuietSink;

// GoogleTest builds a new fixture per test, so no registry or folder carries over from one to the
// next.
class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-servers-XXXXXX";
    // In SetUp and not in a constructor, because a failing ASSERT returns from the function and a
    // constructor does not allow that.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    (void)config_->Shutdown(base::Context::Background());  // the reporter's task reaches the registry
    // Removed only after the registry has shut down, so its servers do not lose their folders
    // while running.
    std::filesystem::remove_all(dir_);
  }

  // The servers' configuration adapters refer to this registry. As a fixture member it outlives
  // the servers a test body holds in local variables.
  std::shared_ptr<ConfigLocal> config_ = testing::MakeLocalConfig("u1");
  std::shared_ptr<logger::Logger> log_ = std::make_shared<logger::TestLogger>(std::make_shared<Quiet>());
  std::string dir_;
};

TEST_F(ServersTest, AddressForms) {
  struct Case {
    std::string addr;
    bool local;
  } cases[] = {{"memory", true}, {"dir:/p", true}, {"dir:", false}, {"", false}, {"host:443", false},
               {"Memory", false}};
  // False does not mean refused: "host:443", "Memory" and a bare "dir:" are simply not local; the
  // make functions turn down only the empty address.
  for (const Case& c : cases) EXPECT_EQ(isLocalServerAddress(c.addr), c.local) << c.addr;
}

TEST_F(ServersTest, KeyServers) {
  base::Result<std::shared_ptr<MDServer>> md = makeMDServer(*config_, "memory", nullptr, log_);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  // Set first so that the remote case below finds a metadata server that is no key server, rather
  // than none at all.
  config_->SetMDServer(*md);

  base::Result<std::shared_ptr<KeyServer>> remote = makeKeyServer(*config_, "host:443", log_);
  ASSERT_FALSE(remote.ok());
  EXPECT_EQ(remote.error().Message(), "MD server is not a key server");
  base::Result<std::shared_ptr<KeyServer>> empty = makeKeyServer(*config_, "", log_);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "Empty key server address");

  base::Result<std::shared_ptr<KeyServer>> onDisk = makeKeyServer(*config_, "dir:" + dir_, log_);
  ASSERT_TRUE(onDisk.ok()) << onDisk.error().Message();
  config_->SetKeyServer(*onDisk);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/tarn_key")) << "the key server keeps its store under tarn_key";
}

TEST_F(ServersTest, InMemoryBlockServerAndEmptyAddresses) {
  base::Result<std::shared_ptr<BlockServer>> b = makeBlockServer(*config_, "memory", nullptr, log_);
  ASSERT_TRUE(b.ok()) << b.error().Message();
  config_->SetBlockServer(*b);
  base::Result<std::shared_ptr<BlockServer>> none = makeBlockServer(*config_, "", nullptr, log_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "Empty block server address");
}

TEST_F(ServersTest, RemoteAddressesGiveTheRemoteClients) {
  // Nothing listens there: the clients keep trying until they shut down.
  const std::string addr = "localhost:1";
  base::Result<std::shared_ptr<MDServer>> md = makeMDServer(*config_, addr, nullptr, log_);
  ASSERT_TRUE(md.ok()) << md.error().Message();
  auto remote = std::dynamic_pointer_cast<MDServerRemote>(*md);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->RemoteAddress(), addr);
  // Needed before makeKeyServer, which takes the remote key server from the registry.
  config_->SetMDServer(*md);
  base::Result<std::shared_ptr<KeyServer>> keys = makeKeyServer(*config_, addr, log_);
  ASSERT_TRUE(keys.ok()) << keys.error().Message();
  // Compared as KeyServer pointers, since the client's KeyServer part may lie at another address
  // than its MDServer part.
  EXPECT_EQ(keys->get(), static_cast<KeyServer*>(remote.get())) << "the metadata client is the key server";

  base::Result<std::shared_ptr<BlockServer>> b = makeBlockServer(*config_, addr, nullptr, log_);
  ASSERT_TRUE(b.ok()) << b.error().Message();
  auto remoteBlocks = std::dynamic_pointer_cast<BlockServerRemote>(*b);
  ASSERT_NE(remoteBlocks, nullptr);
  EXPECT_EQ(remoteBlocks->RemoteAddress(), addr);
  // This client was never given to the registry, so the test has to stop its retries itself.
  remoteBlocks->Shutdown(base::Context::Background());
  remote->Shutdown();
}

TEST_F(ServersTest, NamesTellServersApartWhereverTheyAreReached) {
  // ASSERT can't be used in a lambda that returns a value; on failure it records the error and
  // returns an empty set, and the test goes on.
  auto named = [](const std::string& md, const std::string& b) {
    base::Result<ServerSet> s = nameServers(md, b);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : ServerSet{};
  };
  const ServerSet memory = named("memory", "memory");
  EXPECT_EQ(memory.MDServer, "memory");
  // Each call draws new random IDs, so two calls stand for two starts.
  EXPECT_FALSE(memory.sameServers(named("memory", "memory"))) << "memory servers are new at every start";

  const std::string folder = dir_ + "/srv";
  // The folder does not exist yet; naming its servers creates it together with the ID file.
  const ServerSet onDisk = named("dir:" + folder, "dir:" + folder);
  EXPECT_EQ(onDisk.MDServer, "dir:" + folder);
  EXPECT_EQ(onDisk.MDServerID, onDisk.BlockServerID) << "one folder, one ID";
  EXPECT_TRUE(onDisk.sameServers(named("dir:" + folder, "dir:" + folder)));
  struct stat st {};
  ASSERT_EQ(stat((folder + "/tarn_servers_id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The metadata server is the same in both sets; one differing server is enough to tell them
  // apart.
  EXPECT_FALSE(onDisk.sameServers(named("dir:" + folder, "memory")));

  std::filesystem::rename(folder, dir_ + "/moved");
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is changed just for the one relative
  // address and restored before any check can fail.
  std::filesystem::current_path(dir_);
  const ServerSet moved = named("dir:moved", "dir:moved");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(moved.MDServer, "dir:" + dir_ + "/moved") << "a relative path is shown absolute";
  EXPECT_TRUE(moved.sameServers(onDisk)) << "moved servers are the same servers";
  // The ID file goes with the folder, so the next naming has to make a new ID.
  std::filesystem::remove_all(dir_ + "/moved");
  EXPECT_FALSE(named("dir:" + dir_ + "/moved", "dir:" + dir_ + "/moved").sameServers(onDisk))
      << "servers made again are other servers";

  const ServerSet remote = named("host:443", "blocks:443");
  EXPECT_EQ(remote.MDServerID, "host:443");
  EXPECT_EQ(remote.BlockServerID, "blocks:443");
}

TEST_F(ServersTest, AServersIDIsMadeOnceEvenByManyAtOnce) {
  // Sized before the threads start: each holds a reference to its own element, which growth would
  // invalidate. As no two write the same element, no lock is needed.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (std::string& id : ids) {
    threads.emplace_back([&id, this] {
      base::Result<std::string> got = folderServersID(dir_ + "/new");
      // An error's text takes the ID's place, so a failing thread shows up in the comparisons
      // below.
      id = got.ok() ? *got : got.error().Message();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& id : ids) EXPECT_EQ(id, ids.front());
  // Also catches the case where all threads failed with the same message, which the equality check
  // alone would accept. 16 bytes make 32 digits.
  EXPECT_EQ(ids.front().size(), 32u) << ids.front();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/new")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"tarn_servers_id"}) << "no temporary file is left";

  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // it is read back.
  std::ofstream(dir_ + "/new/tarn_servers_id", std::ios::trunc) << "not an ID";
  base::Result<std::string> bad = folderServersID(dir_ + "/new");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            dir_ + "/new/tarn_servers_id holds no servers ID (hex digits); remove it to make a new one");
}

}  // namespace
}  // namespace libtarn
