// Mount points: checking where a mount may go, and the process-wide table of
// the mounts this library serves.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dokan1 {

class Mount;

// The absolute path in normal form ("." and ".." resolved, no repeated or
// trailing slashes) without touching the file system; none for a null,
// malformed, empty or relative path.
std::optional<std::string> LexicalMountPoint(const char16_t* mount_point);

// Checks that `lexical` names an existing directory that is not a mount
// point already, and gives its real path. DOKAN_SUCCESS or
// DOKAN_MOUNT_POINT_ERROR.
int ResolveMountPoint(const std::string& lexical, std::string* resolved);

// The name the kernel lists this library's mounts under: their source, and
// the subtype of their "fuse." type.
inline constexpr const char* kFileSystemName = "dokan1";

// A mount whose server is gone (a crashed process) stays at its path and
// answers every request with ENOTCONN. Detaches such a mount lazily when this
// library made it, so that the path can be mounted again; true when there
// was one and it went. Live mounts, and the dead ones of other file systems,
// are left alone.
bool DetachOurDeadMount(const std::string& lexical);

// The mounts served by this process, by mount point.
class MountTable {
 public:
  static MountTable& Get();

  // Claims the mount point; false when one of ours is there already.
  bool Claim(const std::string& resolved, const std::string& lexical,
             std::shared_ptr<Mount> mount);
  void Release(const Mount* mount);
  // The mount at a path in either of the forms it was claimed with.
  std::shared_ptr<Mount> Find(const std::string& path);

 private:
  struct Entry {
    std::string resolved;
    std::string lexical;
    std::shared_ptr<Mount> mount;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace dokan1
