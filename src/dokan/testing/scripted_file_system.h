// A FileSystem whose answers a test sets: CreateFile gives `create`, errors
// are recorded, and every operation context counts its cancel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dokan/file_system.h"

namespace dokan::testing {

class ScriptedFileSystem : public FileSystem {
 public:
  CreateResult CreateFile(const base::Context&, const FileInfo& fi, const CreateData&) override {
    handles_during_create = fi.NumberOfFileHandles();
    return create;
  }
  void ErrorPrint(const base::Error& err) override { printed.push_back(err.Message()); }
  base::Result<FreeSpace> GetDiskFreeSpace(const base::Context&, const FileInfo&) override { return FreeSpace{1, 2, 3}; }
  base::Result<VolumeInformation> GetVolumeInformation(const base::Context&) override {
    return VolumeInformation{"TARN", 7, 255, 0x187, "TARN"};
  }
  base::Error MoveFile(const base::Context&, const std::shared_ptr<File>&, const FileInfo&,
                       const std::string&, bool) override {
    return {};
  }
  std::pair<base::Context, base::CancelFunc> WithContext(const base::Context& ctx) override {
    auto [child, cancel] = ctx.WithCancel();
    return {child, [this, cancel = cancel] { ++cancels; cancel(); }};
  }
  CreateResult create;
  std::vector<std::string> printed;
  uint32_t handles_during_create = 0;
  int cancels = 0;
};

}  // namespace dokan::testing
