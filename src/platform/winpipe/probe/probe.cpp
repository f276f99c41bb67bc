// Prints the runtime folder as "folder=<path>", then makes the first instance
// of the pipe \\.\pipe\probe, connects a client to it and prints
// "create=<error number> open=<error number>". Exits 0 when both succeeded.
#include <cstdio>

#include "platform/winpipe/paths.h"
#include "platform/winpipe/winpipe.h"

int main() {
  using namespace winpipe;
  std::printf("folder=%s\n", RuntimeFolder().c_str());
  const std::string name = "\\\\.\\pipe\\probe";
  Handle pipe = kNoHandle;
  const ErrorNumber created = CreateNamedPipe(name, kPipeAccessDuplex | kFileFlagFirstPipeInstance, kPipeTypeByte,
                                              kPipeUnlimitedInstances, 512, 512, 0, nullptr, &pipe);
  Handle client = kNoHandle;
  const ErrorNumber opened = created == kErrorSuccess
                                 ? CreateFile(name, kGenericRead | kGenericWrite, 0, nullptr, kOpenExisting, 0,
                                              kNoHandle, &client)
                                 : created;
  std::printf("create=%u open=%u\n", static_cast<unsigned>(created), static_cast<unsigned>(opened));
  if (client != kNoHandle) CloseHandle(client);
  if (pipe != kNoHandle) CloseHandle(pipe);
  return created == kErrorSuccess && opened == kErrorSuccess ? 0 : 1;
}
