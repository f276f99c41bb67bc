/*
 * Gives remote entries and local files one reading and writing interface, and copies between them.
 * The copy loop sees only that interface, so either end may be remote or local. The remote side
 * keeps its own offset because TARNOps takes one with each call, while the local side relies on
 * the position held by the descriptor. Close ends the use of an object; for the remote side it is
 * also the point where data is synced.
 */
#include "zevedadu/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "zevedadu/flags.h"

namespace zevedadu {
namespace {

constexpr size_t kCopyChunk = 0x10000;

base::Error sysError(const std::string& what, const std::string& path, int err) {
  return base::NewError(base::Format("%s %s: %s", what, path, std::strerror(err)));
}

class tarnIO : public ioer {
 public:
  tarnIO(base::Context ctx, libtarn::TARNOps& ops, libtarn::NodePtr node, oxbeam1::DirentType type)
      : ctx_(std::move(ctx)), ops_(ops), node_(std::move(node)), deType_(type) {}

  base::Result<std::vector<std::string>> Children() override {
    TARN_ASSIGN_OR_RETURN(auto children, ops_.GetDirChildren(ctx_, node_));
    std::vector<std::string> names;
    for (const auto& [name, info] : children) names.push_back(name);
    return names;
  }
  // Syncs the whole folder branch of the node, not just this entry.
  base::Error Close() override { return ops_.SyncAll(ctx_, node_->GetFolderBranch()); }
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    base::Result<int64_t> n = ops_.Read(ctx_, node_, buf, offset_);
    if (!n.ok()) return n.error();
    if (*n <= 0) return size_t{0};
    offset_ += *n;
    return static_cast<size_t>(*n);
  }
  oxbeam1::DirentType Type() const override { return deType_; }
  base::Result<size_t> Write(std::span<const uint8_t> buf) override {
    base::Error err = ops_.Write(ctx_, node_, buf, offset_);
    offset_ += static_cast<int64_t>(buf.size());
    return base::Result<size_t>(buf.size(), err);
  }

 private:
  // Kept from the opening and used for every later call, so cancelling it also affects reads and
  // writes in progress.
  const base::Context ctx_;
  libtarn::TARNOps& ops_;
  const libtarn::NodePtr node_;
  int64_t offset_ = 0;
  const oxbeam1::DirentType deType_;
};

class localIO : public ioer {
 public:
  localIO(int fd, std::string path, oxbeam1::DirentType type) : fd_(fd), path_(std::move(path)), deType_(type) {}
  // Covers paths on which Close was not called, such as an early return on error.
  ~localIO() override {
    if (fd_ >= 0) ::close(fd_);
  }

  base::Result<std::vector<std::string>> Children() override {
    DIR* dir = opendir(path_.c_str());
    if (dir == nullptr) return sysError("read directory", path_, errno);
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(dir);
    return names;
  }
  base::Error Close() override {
    const int fd = fd_;
    // Cleared before closing, so that neither a second Close nor the destructor closes the number
    // again, when it may already belong to another file.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return sysError("close", path_, errno);
    return {};
  }
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      // A read interrupted by a signal is tried again, not reported.
      if (errno != EINTR) return sysError("read", path_, errno);
    }
  }
  oxbeam1::DirentType Type() const override { return deType_; }
  base::Result<size_t> Write(std::span<const uint8_t> buf) override {
    // write may take fewer bytes than asked. If 40000 of 65536 are taken, the next round offers
    // the remaining 25536 from that point.
    size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::write(fd_, buf.data() + done, buf.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Result<size_t>(done, sysError("write", path_, errno));
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  const std::string path_;
  const oxbeam1::DirentType deType_;
};

}  // namespace

std::unique_ptr<ioer> newTarnIO(const base::Context& ctx, libtarn::TARNOps& ops, libtarn::NodePtr node,
                                oxbeam1::DirentType type) {
  return std::make_unique<tarnIO>(ctx, ops, std::move(node), type);
}

base::Result<std::unique_ptr<ioer>> openLocalIO(const std::string& path, oxbeam1::OpenFlags flags) {
  const bool create = !hasFlag(flags, oxbeam1::OpenFlags::EXISTING);
  const bool directory = hasFlag(flags, oxbeam1::OpenFlags::DIRECTORY);
  int mode = hasFlag(flags, oxbeam1::OpenFlags::WRITE) ? O_RDWR : O_RDONLY;
  if (create) mode |= O_CREAT;
  if (hasFlag(flags, oxbeam1::OpenFlags::REPLACE)) mode |= O_TRUNC;
  if (create && directory) {
    (void)::mkdir(path.c_str(), 0755);  // an existing directory is fine; the open below reports the rest
  }
  // Replaces the mode built so far: a directory cannot be opened for writing, so WRITE, REPLACE
  // and the create bit must not reach open.
  if (directory) mode = O_RDONLY | O_DIRECTORY;
  const int fd = ::open(path.c_str(), mode | O_CLOEXEC, 0644);
  if (fd < 0) return sysError("open", path, errno);
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link is reported as SYM although open has
  // followed it.
  if (::lstat(path.c_str(), &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return sysError("stat", path, err);
  }
  oxbeam1::DirentType type = oxbeam1::DirentType::FILE;
  if (S_ISLNK(st.st_mode)) {
    type = oxbeam1::DirentType::SYM;
  } else if (S_ISDIR(st.st_mode)) {
    // Tested before the owner's execute bit, which directories commonly carry too.
    type = oxbeam1::DirentType::DIR;
  } else if ((st.st_mode & 0100) != 0) {
    type = oxbeam1::DirentType::EXEC;
  }
  return std::unique_ptr<ioer>(std::make_unique<localIO>(fd, path, type));
}

base::Error copyWithCancellation(const base::Context& ctx, ioer& writer, ioer& reader) {
  std::vector<uint8_t> buf(kCopyChunk);
  for (;;) {
    if (ctx.Done().IsSet()) return ctx.Err();
    TARN_ASSIGN_OR_RETURN(size_t n, reader.Read(buf));
    // With full reads, 150000 bytes pass as 65536, 65536 and 18928, and the next read gives 0.
    if (n == 0) return {};
    TARN_RETURN_IF_ERROR(writer.Write(std::span<const uint8_t>(buf.data(), n)).error());
  }
}

}  // namespace zevedadu
