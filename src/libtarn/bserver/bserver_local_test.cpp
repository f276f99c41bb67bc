// The block-server contract, run against both local servers.
#include <gtest/gtest.h>

#include "libtarn/bserver/bserver_disk.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/bserver/testing/block_server_suite.h"
#include "logger/single_context.h"
#include "logger/testing/temp_dir.h"

namespace libtarn {
namespace {

using testing::BlockServerFactory;
using testing::BlockServerSuite;

std::shared_ptr<blockServerLocal> MakeMemory() { return NewBlockServerMemory(logger::NewNull()); }

// A server over a folder of its own, which goes with the server.
std::shared_ptr<blockServerLocal> MakeDisk() {
  auto dir = std::make_shared<logger::TempDir>();
  return std::make_shared<BlockServerDisk>(testing::Codec(), logger::NewNull(), dir->path(),
                                           [dir](logger::Logger&) {});
}

INSTANTIATE_TEST_SUITE_P(Local, BlockServerSuite,
                         ::testing::Values(BlockServerFactory{.name = "BlockServerMemory", .make = MakeMemory},
                                           BlockServerFactory{.name = "BlockServerDisk", .make = MakeDisk, .nonceFirst = true,
                                                              .archivesAllOrNothing = true}));

}  // namespace
}  // namespace libtarn
