// emptyFile: the answers of a node for the file operations it does not
// implement. Every node of the drive derives from it and overrides only what
// it serves; each supplies its own GetFileInformation.
#pragma once

#include <memory>

#include "dokan/file_system.h"

namespace libdokan {

// Base of the drive's nodes, with a refusal or a harmless default for each operation declared
// here. Because a node may hand itself out through shared_from_this, as TLF::open does, it has to
// be owned by a shared_ptr before it is opened.
class emptyFile : public dokan::File, public std::enable_shared_from_this<emptyFile> {
 public:
  // Refuses by default, so a node that may be deleted must override this and do the removal in its
  // Cleanup, as TLF does.
  base::Error CanDeleteDirectory(const base::Context& ctx, const dokan::FileInfo& fi) override;
  base::Error CanDeleteFile(const base::Context& ctx, const dokan::FileInfo& fi) override;
  // Does nothing by default. A node that counts its handles or removes something on
  // delete-on-close has to override it, or neither happens.
  void Cleanup(const base::Context& ctx, const dokan::FileInfo& fi) override {}
  void CloseFile(const base::Context& ctx, const dokan::FileInfo& fi) override {}
  base::Error FindFiles(const base::Context& ctx, const dokan::FileInfo& fi,
                        const std::string& pattern, const dokan::FindEntry& fill) override;
  // Succeeds by default, so a node that holds unwritten data must override it, or a flush would
  // report success with the data still pending.
  base::Error FlushFileBuffers(const base::Context& ctx, const dokan::FileInfo& fi) override;
  // The process user's descriptor, each part only when asked for.
  base::Error GetFileSecurity(const base::Context& ctx, const dokan::FileInfo& fi,
                              winacl::SecurityInformation si,
                              winacl::SecurityDescriptor& sd) override;
  // Refused whatever the range; offset and length are not looked at.
  base::Error LockFile(const base::Context& ctx, const dokan::FileInfo& fi, int64_t offset,
                       int64_t length) override;
  // Returns the byte count together with the error; an override has to fill in both.
  std::pair<int, base::Error> ReadFile(const base::Context& ctx, const dokan::FileInfo& fi,
                                       std::span<uint8_t> buffer, int64_t offset) override;
  base::Error SetAllocationSize(const base::Context& ctx, const dokan::FileInfo& fi,
                                int64_t size) override;
  base::Error SetEndOfFile(const base::Context& ctx, const dokan::FileInfo& fi,
                           int64_t size) override;
  base::Error SetFileAttributes(const base::Context& ctx, const dokan::FileInfo& fi,
                                dokan::FileAttribute attributes) override;
  // The descriptor passed in is not read: the default refuses every change, although
  // GetFileSecurity answers.
  base::Error SetFileSecurity(const base::Context& ctx, const dokan::FileInfo& fi,
                              winacl::SecurityInformation si,
                              winacl::SecurityDescriptor& sd) override;
  base::Error SetFileTime(const base::Context& ctx, const dokan::FileInfo& fi,
                          base::Time creation, base::Time last_access,
                          base::Time last_write) override;
  base::Error UnlockFile(const base::Context& ctx, const dokan::FileInfo& fi, int64_t offset,
                         int64_t length) override;
  std::pair<int, base::Error> WriteFile(const base::Context& ctx, const dokan::FileInfo& fi,
                                        std::span<const uint8_t> buffer, int64_t offset) override;
};

}  // namespace libdokan
