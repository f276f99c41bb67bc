#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "libob/errors/general_errors.h"
#include "libob/secretstore/secret_store.h"

namespace libob {

namespace {

constexpr std::string_view suffix = ".ss";

base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::Errorf("%s %s: %s", op, path, std::strerror(err));
}

base::Error mkdirAll(const std::string& dir) {
  std::string partial;
  for (size_t pos = 0; pos != std::string::npos;) {
    size_t next = dir.find('/', pos + 1);
    partial = dir.substr(0, next);
    pos = next;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir", partial, errno);
  }
  return {};
}

base::Error writeAll(int fd, std::span<const uint8_t> data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

class RawProtector : public DataProtector {
 public:
  base::Result<base::Bytes> Seal(std::span<const uint8_t> secret) override { return base::Bytes(secret); }
  base::Result<base::SecretBuffer> Unseal(std::span<const uint8_t> sealed) override {
    return base::NewError("secret store: no per-user data protection to unseal with on this platform");
  }
};

}  // namespace

std::shared_ptr<DataProtector> PlatformDataProtector() { return std::make_shared<RawProtector>(); }

SecretStoreFile::SecretStoreFile(std::string dir, std::function<void(const NormalizedUsername&)> notifyCreate,
                                 std::shared_ptr<DataProtector> protector)
    : dir_(std::move(dir)), notifyCreate_(std::move(notifyCreate)), protector_(std::move(protector)) {}

std::string SecretStoreFile::userPath(const NormalizedUsername& name) const {
  return dir_ + "/" + base::Format("%s%s", name.String(), suffix);
}

base::Result<LKSecFullSecret> SecretStoreFile::RetrieveSecret(const NormalizedUsername& name) {
  const std::string path = userPath(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return NotFoundError();
    return sysError("open", path, errno);
  }
  base::SecretBuffer content;
  std::vector<uint8_t> chunk(4096);
  std::vector<uint8_t> all;
  base::Error err;
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = sysError("read", path, errno);
    if (n <= 0) break;
    all.insert(all.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  content = base::SecretBuffer(all);
  base::SecureWipe(all.data(), all.size());
  base::SecureWipe(chunk.data(), chunk.size());
  if (err) return err;
  if (content.size() == kLKSecHalfLen) return newLKSecFullSecretFromBytes(content.span());
  TARN_ASSIGN_OR_RETURN(base::SecretBuffer unsealed, protector_->Unseal(content.span()));
  return newLKSecFullSecretFromBytes(unsealed.span());
}

base::Error SecretStoreFile::StoreSecret(const NormalizedUsername& name, const LKSecFullSecret& secret) {
  TARN_RETURN_IF_ERROR(mkdirAll(dir_));
  std::string tmp = dir_ + "/" + name.String() + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return sysError("create temporary file in", dir_, errno);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } cleanup{tmp};

  base::Error err;
  base::Result<base::Bytes> sealed = secret.IsNil() ? base::Bytes::Empty() : protector_->Seal(secret.Bytes());
  if (!sealed.ok()) err = sealed.error();
  if (!err) err = writeAll(fd, *sealed, tmp);
  if (!err && ::fsync(fd) != 0) err = sysError("sync", tmp, errno);
  if (sealed.ok()) base::SecureWipe(sealed->data(), sealed->size());
  if (::close(fd) != 0 && !err) err = sysError("close", tmp, errno);
  if (err) return err;

  const std::string path = userPath(name);
  struct stat st;
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (!existed && errno != ENOENT) return sysError("stat", path, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return sysError("rename", tmp, errno);
  cleanup.path.clear();
  if (::chmod(path.c_str(), 0600) != 0) return sysError("chmod", path, errno);
  if (!existed && notifyCreate_) notifyCreate_(name);
  return {};
}

base::Error SecretStoreFile::ClearSecret(const NormalizedUsername& name) {
  const std::string path = userPath(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("remove", path, errno);
  return {};
}

base::Result<std::vector<std::string>> SecretStoreFile::GetUsersWithStoredSecrets() {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir_.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return files;
    return sysError("open directory", dir_, errno);
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() >= suffix.size() && n.substr(n.size() - suffix.size()) == suffix) files.emplace_back(n);
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());
  for (std::string& f : files) f = f.substr(0, f.rfind('.'));
  return files;
}

}  // namespace libob
