// Nodes that stand for something without data: a placeholder folder for
// Explorer's new-folder request, an alias of a folder, a fixed text file.
#pragma once

#include <string>

#include "libdokan/empty_file.h"
#include "libdokan/file_opener.h"
#include "libdokan/open_context.h"

namespace libdokan {

class EmptyFolder : public fileOpener {
 public:
  // Itself as a directory; nothing is found below it.
  OpenResult open(const base::Context& ctx, openContext& oc, PathView path) override;
  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(
      const base::Context& ctx, const dokan::FileInfo& fi) override;
  // Lists nothing, successfully.
  base::Error FindFiles(const base::Context& ctx, const dokan::FileInfo& fi,
                        const std::string& pattern, const dokan::FindEntry& fill) override;
};

// Windows sees a directory symbolic link.
class Alias : public emptyFile {
 public:
  explicit Alias(std::string canon) : canon_(std::move(canon)) {}
  const std::string& canon() const { return canon_; }
  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(
      const base::Context& ctx, const dokan::FileInfo& fi) override;

 private:
  std::string canon_;
};

// A read-only text file.
class stringFile : public emptyFile {
 public:
  explicit stringFile(std::string data, base::Clock& clock = base::SystemClock())
      : data_(std::move(data)), clock_(&clock) {}
  // Shown with the time `fixed`.
  stringFile(std::string data, base::Time fixed) : data_(std::move(data)), fixed_(fixed) {}
  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(
      const base::Context& ctx, const dokan::FileInfo& fi) override;
  std::pair<int, base::Error> ReadFile(const base::Context& ctx, const dokan::FileInfo& fi,
                                       std::span<uint8_t> buffer, int64_t offset) override;

 private:
  std::string data_;
  base::Clock* clock_ = nullptr;
  base::Time fixed_;
};

}  // namespace libdokan
