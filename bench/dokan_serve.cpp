// dokan_serve DIR: mounts the in-memory test file system through the Dokan
// library at DIR and serves it until SIGINT or SIGTERM, so that outside
// workloads (file-system benchmarks, everyday tools) can run against it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/dokan1/testing/library.h"
#include "platform/dokan1/testing/memfs.h"
#include "platform/winapi/utf16.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  auto library = dokan1::testing::LoadLibrary();
  if (!library.ok()) {
    std::fprintf(stderr, "dokan_serve: %s\n", library.error().Message().c_str());
    return 1;
  }
  auto mount_point = winapi::Utf16FromUtf8(argv[1]);
  if (!mount_point.ok()) {
    std::fprintf(stderr, "dokan_serve: %s is not UTF-8\n", argv[1]);
    return 2;
  }
  // The signals are taken by sigwait below, never by a serving thread.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  dokan1::testing::MemFs fs(*library);
  DOKAN_OPTIONS options = {};
  options.Version = DOKAN_VERSION;
  options.Options = DOKAN_OPTION_CURRENT_SESSION;
  options.GlobalContext = fs.global_context();
  options.MountPoint = mount_point->c_str();
  DOKAN_OPERATIONS operations = fs.operations();

  int result = 0;
  std::thread serving([&] {
    result = library->main(&options, &operations);
    kill(getpid(), SIGTERM);  // a failed or ended mount ends the wait below
  });
  int signal = 0;
  sigwait(&ending, &signal);
  library->remove_mount_point(mount_point->c_str());
  serving.join();
  if (result != DOKAN_SUCCESS) std::fprintf(stderr, "dokan_serve: DokanMain gave %d\n", result);
  return result == DOKAN_SUCCESS ? 0 : 1;
}
