// The metadata-server contract and what only local servers promise, run
// against both local servers.
#include <gtest/gtest.h>

#include "libtarn/mdserver/mdserver_disk.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "libtarn/mdserver/testing/md_server_suite.h"
#include "logger/testing/temp_dir.h"

namespace libtarn {
namespace {

using testing::MDServerFactory;
using testing::MDServerLocalSuite;
using testing::MDServerSuite;

std::shared_ptr<mdServerLocal> MakeMemory(std::shared_ptr<const mdServerLocalConfig> config) {
  return NewMDServerMemory(std::move(config)).value();
}

// A server over a folder of its own, which goes when the server does.
std::shared_ptr<mdServerLocal> MakeDisk(std::shared_ptr<const mdServerLocalConfig> config) {
  struct Owned {
    logger::TempDir dir;
    std::shared_ptr<MDServerDisk> server;
  };
  auto owned = std::make_shared<Owned>();
  owned->server = NewMDServerDir(std::move(config), owned->dir / "tarn_md").value();
  return std::shared_ptr<mdServerLocal>(owned, owned->server.get());
}

const MDServerFactory kLocalServers[] = {
    {.name = "MDServerMemory", .make = MakeMemory},
    {.name = "MDServerDisk",
     .make = MakeDisk,
     .readsNamedBranchWhenMerged = true,
     .namesMissingBundles = false,
     .latestHandleIsTheFirst = false,
     .readsWithEachCopysVersion = false},
};

INSTANTIATE_TEST_SUITE_P(Local, MDServerSuite, ::testing::ValuesIn(kLocalServers));
INSTANTIATE_TEST_SUITE_P(Local, MDServerLocalSuite, ::testing::ValuesIn(kLocalServers));

}  // namespace
}  // namespace libtarn
