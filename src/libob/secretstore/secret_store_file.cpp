/*
 * Keeps each user's secret in a file of its own, sealed by the protector. A user's path comes from
 * userPath, which refuses an invalid name before the disk is touched. Storing makes the folder
 * private, seals, writes a temporary file and then puts it in place; reading unseals, or takes a
 * raw secret and stores it back sealed. There is no lock here; SecretStoreLocked adds one.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "ioutil/fs.h"
#include "ioutil/replace_file.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/secretstore/secret_store.h"
#include "libob/text/checkers.h"
#include "libob/util/file_util.h"

namespace libob {

namespace {

constexpr std::string_view suffix = ".ss";

// The error number is an argument, so the caller reads errno before formatting can change it.
base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::Errorf("%s %s: %s", op, path, std::strerror(err));
}

// The folder that holds the secrets: made 0700 when missing, and tightened to
// 0700 when it was made open to others before.
base::Error privateFolder(const std::string& dir) {
  TARN_RETURN_IF_ERROR(ioutil::MkdirAll(dir, 0700));
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return sysError("stat", dir, errno);
  // Any bit for group or others counts: 0755 & 077 is 055, so the folder is tightened, while 0700
  // gives 0 and is left as it is.
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(dir.c_str(), 0700) != 0) {
    return base::Errorf("secret store: folder %s is open to other users and cannot be made private: %s", dir,
                        std::strerror(errno));
  }
  return {};
}

}  // namespace

SecretStoreFile::SecretStoreFile(std::string dir, std::function<void(const NormalizedUsername&)> notifyCreate,
                                 std::shared_ptr<DataProtector> protector)
    : dir_(std::move(dir)), notifyCreate_(std::move(notifyCreate)), protector_(std::move(protector)) {}

base::Result<std::string> SecretStoreFile::userPath(const NormalizedUsername& name) const {
  // The name becomes a file name: only a valid user name may, so that no
  // name reaches outside the folder.
  if (!CheckUsername.F(name.String())) return BadUsernameError(name.String());
  return dir_ + "/" + base::Format("%s%s", name.String(), suffix);
}

base::Result<LKSecFullSecret> SecretStoreFile::RetrieveSecret(const NormalizedUsername& name) {
  TARN_ASSIGN_OR_RETURN(const std::string path, userPath(name));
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
    // A read cut short by a signal is tried again; zero ends the loop at the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = sysError("read", path, errno);
    if (n <= 0) break;
    all.insert(all.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  content = base::SecretBuffer(all);
  base::SecureWipe(all.data(), all.size());
  base::SecureWipe(chunk.data(), chunk.size());
  // Checked only here, so that a failed read also closes the file and wipes the two buffers.
  if (err) return err;
  // The length alone tells the two forms apart: a raw secret has 32 bytes, a sealed one 24 + 16 +
  // 32 = 72.
  if (content.size() == kLKSecHalfLen) {
    // Written unsealed by an older client: seal it now.
    TARN_ASSIGN_OR_RETURN(LKSecFullSecret raw, newLKSecFullSecretFromBytes(content.span()));
    (void)StoreSecret(name, raw);  // the secret was read; a failed seal is tried again next time
    return raw;
  }
  TARN_ASSIGN_OR_RETURN(base::SecretBuffer unsealed, protector_->Unseal(content.span()));
  return newLKSecFullSecretFromBytes(unsealed.span());
}

base::Error SecretStoreFile::StoreSecret(const NormalizedUsername& name, const LKSecFullSecret& secret) {
  TARN_ASSIGN_OR_RETURN(const std::string path, userPath(name));
  if (secret.IsNil()) return base::NewError("secret store: no secret to store for " + name.String());
  TARN_RETURN_IF_ERROR(privateFolder(dir_));
  base::Result<base::Bytes> sealed = protector_->Seal(secret.Bytes());
  if (!sealed.ok()) return sealed.error();
  struct Wipe {
    base::Bytes& bytes;
    ~Wipe() { base::SecureWipe(bytes.data(), bytes.size()); }
  } wipe{*sealed};

  struct stat st;
  // Asked before the replacement, since afterwards the file is there either way.
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (!existed && errno != ENOENT) return sysError("stat", path, errno);
  // The temporary file's name begins with the user name.
  TARN_ASSIGN_OR_RETURN(TempFile tmp, OpenTempFile(dir_ + "/" + name.String(), "", 0600));
  TARN_ASSIGN_OR_RETURN(ioutil::Replacement file,
                        ioutil::Replacement::Adopt(tmp.fd, tmp.name, path, 0600, ioutil::Perm::kExact));
  TARN_RETURN_IF_ERROR(file.Write(*sealed));
  TARN_RETURN_IF_ERROR(file.Commit());
  // Runs only after the commit, and not when a file was replaced, so a failed store tells of
  // nothing.
  if (!existed && notifyCreate_) notifyCreate_(name);
  return {};
}

base::Error SecretStoreFile::ClearSecret(const NormalizedUsername& name) {
  TARN_ASSIGN_OR_RETURN(const std::string path, userPath(name));
  // A file already gone counts as cleared, so clearing twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("remove", path, errno);
  return {};
}

base::Result<std::vector<std::string>> SecretStoreFile::GetUsersWithStoredSecrets() {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir_.c_str());
  if (d == nullptr) {
    // The folder is made by the first store; until then nobody has a secret.
    if (errno == ENOENT) return files;
    return sysError("open directory", dir_, errno);
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() >= suffix.size() && n.substr(n.size() - suffix.size()) == suffix) files.emplace_back(n);
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());
  // The last dot is the one of the suffix, so alice.ss becomes alice. The names are not checked or
  // normalised here.
  for (std::string& f : files) f = f.substr(0, f.rfind('.'));
  return files;
}

}  // namespace libob
