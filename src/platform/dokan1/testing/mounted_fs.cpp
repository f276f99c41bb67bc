/*
 * Runs DokanMain for a MemFs on a thread of its own. The constructor makes the directory and fills
 * the options, Mount starts the thread, and the destructor ends whatever still runs. The thread
 * stores its code in result_ before it sets returned_, so whoever sees the event reads the final
 * code. MachineCannotMount needs no object and judges only the FUSE device and the right to mount.
 */
#include "platform/dokan1/testing/mounted_fs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/fatal.h"
#include "platform/winapi/utf16.h"

namespace dokan1::testing {
namespace {

constexpr const char* kFuseDevice = "/dev/fuse";
constexpr unsigned kFuseMajor = 10;
constexpr unsigned kFuseMinor = 229;
constexpr int kCapSysAdmin = 21;

// Whether this process may mount: it holds CAP_SYS_ADMIN, or the setuid
// helper that mounts for ordinary users is installed.
bool MayMount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    // The mask is hexadecimal: bit 21 is 0x200000, so 0000000000200000 passes and 0 does not.
    const uint64_t caps = std::stoull(line.substr(7), nullptr, 16);
    if (caps & (uint64_t{1} << kCapSysAdmin)) return true;
  }
  for (const char* helper : {"/usr/bin/fusermount3", "/bin/fusermount3"}) {
    struct stat st;
    if (stat(helper, &st) == 0 && (st.st_mode & S_ISUID) && st.st_uid == 0) return true;
  }
  return false;
}

}  // namespace

bool IsMountPoint(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    fields >> id >> parent >> device >> root >> mount_point;
    if (mount_point == path) return true;
  }
  return false;
}

bool FinishesInTime(std::function<void()> fn, const std::function<void()>& unstick) {
  base::Event done;
  std::thread thread([fn = std::move(fn), done] {
    fn();
    done.Set();
  });
  const bool inTime = done.WaitFor(kMountTimeout);
  if (!inTime && unstick) unstick();
  // The second wait comes even without `unstick`. A call that ends after 40 s is still joined but
  // gives false; one that runs past about 60 s is fatal.
  if (!inTime && !done.WaitFor(kMountTimeout)) base::Fatal("a call into the library never returned");
  thread.join();
  return inTime;
}

MountedFs::MountedFs(const Library& library, MemFs& fs, Settings settings)
    : library_(library), fs_(fs) {
  char pattern[] = "/tmp/dokan1-mount-XXXXXX";
  if (mkdtemp(pattern) == nullptr) base::Fatal("mkdtemp failed");
  path_ = pattern;
  path16_ = winapi::Utf16FromUtf8(path_).value();
  options_.Version = DOKAN_VERSION;
  options_.ThreadCount = settings.thread_count;
  options_.Options = settings.options;
  options_.GlobalContext = fs.global_context();
  // This points into path16_, so that string must stay unchanged while the library uses the
  // options.
  options_.MountPoint = path16_.c_str();
  operations_ = fs.operations();
}

int MountedFs::Mount() {
  main_ = std::thread([this, result = result_, returned = returned_] {
    result->store(library_.main(&options_, &operations_));
    returned.Set();
  });
  // The index follows the order of the list: 0 for the mounted event, 1 for DokanMain's return.
  // After a timeout the thread still runs, and ending it is left to the destructor.
  const int which = base::WaitAny({&fs_.mounted_event(), &returned_}, kMountTimeout);
  if (which == 0) return DOKAN_SUCCESS;
  if (which == 1) return result_->load();
  return -100;
}

std::optional<std::string> MountedFs::MachineCannotMount() {
  struct stat st;
  if (stat(kFuseDevice, &st) != 0 || !S_ISCHR(st.st_mode) ||
      major(st.st_rdev) != kFuseMajor || minor(st.st_rdev) != kFuseMinor) {
    return "mount tests skipped: this machine has no FUSE device (/dev/fuse)";
  }
  const int fd = open(kFuseDevice, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return std::string("mount tests skipped: /dev/fuse cannot be opened: ") + strerror(errno);
  }
  close(fd);
  if (!MayMount()) {
    return "mount tests skipped: mounting is not permitted here (no CAP_SYS_ADMIN, no setuid "
           "fusermount3)";
  }
  return std::nullopt;
}

bool MountedFs::RemoveMountPoint() { return library_.remove_mount_point(path16_.c_str()) != 0; }

std::optional<int> MountedFs::WaitForReturn(base::Duration timeout) {
  // Without a started thread there is nothing to wait for, so the answer is none at once.
  if (!main_.joinable() || !returned_.WaitFor(timeout)) return std::nullopt;
  return result_->load();
}

MountedFs::~MountedFs() {
  if (main_.joinable()) {
    // A mount that does not end in time is cut from the file tree, which ends
    // both the removal and the loop.
    const auto cut = [this] {
      std::fprintf(stderr, "mount at %s did not end; detaching it\n", path_.c_str());
      umount2(path_.c_str(), MNT_DETACH);
    };
    if (!returned_.IsSet()) {
      (void)FinishesInTime([remove = library_.remove_mount_point, path = path16_] { remove(path.c_str()); }, cut);
    }
    // The end of the removal call does not prove that DokanMain has returned, so that gets its own
    // wait, and one more after a detach.
    if (!returned_.WaitFor(kMountTimeout)) cut();
    if (!returned_.WaitFor(kMountTimeout)) base::Fatal("DokanMain for " + path_ + " never returned");
    main_.join();
  }
  // rmdir fails on a directory that is still a mount point, so it has to come after the unmount.
  rmdir(path_.c_str());
}

}  // namespace dokan1::testing
