/*
 * Writes whole files in two ways. WriteFile and WriteSerializedFile hand the data to ReplaceFile;
 * the first adds its own text to an error, the second passes the error on unchanged. WriteInPlace
 * opens, fills and closes the target itself through the current FileCalls, so a failure after the
 * open leaves the target truncated or partly written, and NoteInPlaceWrite hears of the file only
 * after a successful close.
 */
#include "ioutil/write_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "base/format.h"
#include "ioutil/errors.h"
#include "ioutil/replace_file.h"
#include "ioutil/sync_group.h"

namespace ioutil {

base::Error WriteFile(std::string_view path, std::span<const uint8_t> data, uint32_t perm) {
  base::Error err = ReplaceFile(path, data, perm);
  if (err) return base::Wrap(err, base::Format("failed to write file %q", path));
  return {};
}

base::Error WriteSerializedFile(std::string_view path, std::span<const uint8_t> data, uint32_t perm) {
  return ReplaceFile(path, data, perm);
}

base::Error WriteInPlace(std::string_view path_view, std::span<const uint8_t> data, uint32_t perm) {
  const std::string path(path_view);
  const FileCalls& calls = Calls();
  const auto failed = [&path](const char* op, int code) {
    return base::Wrap(PathError(op, path, code), base::Format("failed to write file %q", path));
  };
  // Tried without O_CREAT first: a new name has its folder to sync too.
  int fd = calls.open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, perm);
  const bool created = fd < 0 && errno == ENOENT;
  if (created) fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return failed("open", errno);
  while (!data.empty()) {
    const std::ptrdiff_t n = calls.write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it is reported as EIO. The code is saved before
      // close, which may overwrite errno.
      const int code = n < 0 ? errno : EIO;
      (void)calls.close(fd);
      return failed("write", code);
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  if (calls.close(fd) != 0) return failed("close", errno);
  NoteInPlaceWrite(path, created);
  return {};
}

}  // namespace ioutil
