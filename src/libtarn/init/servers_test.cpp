#include "libtarn/init/servers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "libtarn/bserver/block_server.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/keys/key_server.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/remote/bserver_remote.h"
#include "libtarn/remote/mdserver_remote.h"
#include "libtarn/testing/local_config.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"

namespace libtarn {
namespace {

using Quiet = logger::testing::QuietSink;

class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-servers-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    (void)config_->Shutdown(base::Context::Background());  // the reporter's task reaches the registry
    std::filesystem::remove_all(dir_);
  }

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
  for (const Case& c : cases) EXPECT_EQ(isLocalServerAddress(c.addr), c.local) << c.addr;
}

TEST_F(ServersTest, KeyServers) {
  base::Result<std::shared_ptr<MDServer>> md = makeMDServer(*config_, "memory", nullptr, log_);
  ASSERT_TRUE(md.ok()) << md.error().Message();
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
  config_->SetMDServer(*md);
  base::Result<std::shared_ptr<KeyServer>> keys = makeKeyServer(*config_, addr, log_);
  ASSERT_TRUE(keys.ok()) << keys.error().Message();
  EXPECT_EQ(keys->get(), static_cast<KeyServer*>(remote.get())) << "the metadata client is the key server";

  base::Result<std::shared_ptr<BlockServer>> b = makeBlockServer(*config_, addr, nullptr, log_);
  ASSERT_TRUE(b.ok()) << b.error().Message();
  auto remoteBlocks = std::dynamic_pointer_cast<BlockServerRemote>(*b);
  ASSERT_NE(remoteBlocks, nullptr);
  EXPECT_EQ(remoteBlocks->RemoteAddress(), addr);
  remoteBlocks->Shutdown(base::Context::Background());
  remote->Shutdown();
}

}  // namespace
}  // namespace libtarn
