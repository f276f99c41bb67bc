/*
 * Settles which version of the disk block cache to open and leaves that number recorded in the
 * folder. getDiskBlockCacheVersion returns without writing when the file already holds the current
 * number. Its other paths go through writeVersion, and a failure there is returned in place of a
 * version.
 */
#include "libtarn/diskcache/disk_block_cache_version.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/format.h"
#include "ioutil/write_file.h"

namespace libtarn {
namespace {

base::Error writeVersion(const std::string& dir, uint64_t version) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::NewError(base::Format("creating %s: %s", dir, ec.message()));
  // create_directories leaves an existing folder's mode as it was and gives a new one a mode cut
  // by the umask, so the mode is set explicitly for both.
  if (::chmod(dir.c_str(), 0700) != 0) return base::NewError(base::Format("securing %s", dir));
  return ioutil::WriteFile(dir + "/version", base::Bytes::FromString(std::to_string(version)).span(), 0600);
}

}  // namespace

base::Result<uint64_t> getDiskBlockCacheVersion(logger::Logger& log, const std::string& dir) {
  const std::string path = dir + "/version";
  const uint64_t current = kCurrentDiskBlockCacheVersion;
  std::error_code ec;
  // A failed lookup sets ec and goes on to the read below instead of counting as a missing file.
  if (!std::filesystem::exists(path, ec) && !ec) {
    log.Debug("Creating new version file for the disk block cache.");
    TARN_RETURN_IF_ERROR(writeVersion(dir, current));
    return current;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    log.Debug(
        "An error occurred while reading the disk block cache version file. Using %d as the version and "
        "creating a new file to record it.",
        current);
    TARN_RETURN_IF_ERROR(writeVersion(dir, current));
    return current;
  }
  uint32_t read = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), read);
  // The number must fill the whole file: "1" passes, while "1" with a newline after it, an empty
  // file, or "4294967296", which overflows uint32_t, ends in a rewrite.
  if (err != std::errc() || end != text.data() + text.size() || text.empty()) {
    log.Debug("An error occurred while parsing the disk block cache version file. Using %d as the version.", current);
  } else if (read == current) {
    log.Debug("Loaded the disk block cache version file successfully. Version: %d", read);
    return current;
  } else if (read < current) {
    log.Debug("The disk block cache version file contained an old version: %d. Updating to the new version: %d.",
               read, current);
  } else {
    log.Debug(
        "The disk block cache version file contained a newer version (%d) than this client knows how to read. "
        "Switching to this client's newest known version: %d.",
        read, current);
  }
  TARN_RETURN_IF_ERROR(writeVersion(dir, current));
  return current;
}

}  // namespace libtarn
