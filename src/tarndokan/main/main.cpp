// tarndokan: mounts the file system as a drive and runs until interrupted.
#include <iostream>
#include <string>
#include <vector>

#include "base/shared_pools.h"
#include "env/context.h"
#include "libdokan/start.h"
#include "tarndokan/entry.h"

int main(int argc, char** argv) {
  // Ends the shared pools once the drive has shut down, before static
  // destructors run.
  base::SharedPoolsScope pools;
  // The connection to the local service ends first: its read loop runs on
  // one of the pools.
  env::ServiceSocketScope serviceSocket;
  tarndokan::Entry entry;
  entry.newContext = []() -> base::Result<std::shared_ptr<libtarn::Context>> {
    base::Result<std::shared_ptr<env::Context>> ctx = env::NewContext();
    if (!ctx.ok()) return ctx.error();
    return std::shared_ptr<libtarn::Context>(std::move(ctx).value());
  };
  entry.start = [](libdokan::StartOptions options, std::shared_ptr<libtarn::Context> ctx) {
    return libdokan::Start(std::move(options), std::move(ctx));
  };
  entry.out = &std::cout;
  entry.err = &std::cerr;
  return tarndokan::Main(std::vector<std::string>(argv + 1, argv + argc), entry);
}
