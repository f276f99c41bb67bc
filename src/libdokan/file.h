// File: a regular or executable file while it is open. Reads, writes, sizes,
// flushes and times go to the file system; an append (offset -1) writes at
// the size, one append at a time per file; the entry is removed when a handle
// with delete-on-close is cleaned up.
#pragma once

#include <mutex>

#include "libdokan/fso.h"

namespace libdokan {

class File : public FSO {
 public:
  using FSO::FSO;

  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(const base::Context& ctx,
                                                                        const dokan::FileInfo& fi) override;
  base::Error CanDeleteFile(const base::Context& ctx, const dokan::FileInfo& fi) override;
  void Cleanup(const base::Context& ctx, const dokan::FileInfo& fi) override;
  base::Error FlushFileBuffers(const base::Context& ctx, const dokan::FileInfo& fi) override;
  std::pair<int, base::Error> ReadFile(const base::Context& ctx, const dokan::FileInfo& fi,
                                       std::span<uint8_t> buffer, int64_t offset) override;
  std::pair<int, base::Error> WriteFile(const base::Context& ctx, const dokan::FileInfo& fi,
                                        std::span<const uint8_t> buffer, int64_t offset) override;
  base::Error SetEndOfFile(const base::Context& ctx, const dokan::FileInfo& fi, int64_t size) override;
  base::Error SetAllocationSize(const base::Context& ctx, const dokan::FileInfo& fi, int64_t size) override;
  base::Error SetFileAttributes(const base::Context& ctx, const dokan::FileInfo& fi,
                                dokan::FileAttribute attributes) override;

 private:
  std::mutex appendMu_;
};

}  // namespace libdokan
