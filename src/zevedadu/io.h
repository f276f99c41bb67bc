// The open source or destination of a copy: a remote entry read and written
// through TARNOps at a moving offset, or a file or directory of this machine.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/facade/tarn_ops.h"
#include "protocol/oxbeam1/enums.h"

namespace zevedadu {

class ioer {
 public:
  virtual ~ioer() = default;
  // The entry names of a directory.
  virtual base::Result<std::vector<std::string>> Children() = 0;
  virtual base::Error Close() = 0;
  // 0 bytes without an error is the end of the data.
  virtual base::Result<size_t> Read(std::span<uint8_t> buf) = 0;
  virtual oxbeam1::DirentType Type() const = 0;
  virtual base::Result<size_t> Write(std::span<const uint8_t> buf) = 0;
};

// `ops` must outlive the object.
std::unique_ptr<ioer> newTarnIO(const base::Context& ctx, libtarn::TARNOps& ops, libtarn::NodePtr node,
                                oxbeam1::DirentType type);
// Opens a local path as the flags say: read-write with WRITE, created
// without EXISTING (a directory first when DIRECTORY is set), truncated with
// REPLACE. A directory is opened for listing only.
base::Result<std::unique_ptr<ioer>> openLocalIO(const std::string& path, oxbeam1::OpenFlags flags);

// Copies until the reader's end in chunks of 64 KiB, checking the context
// before each.
base::Error copyWithCancellation(const base::Context& ctx, ioer& writer, ioer& reader);

}  // namespace zevedadu
