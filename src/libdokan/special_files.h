// The drive's special files: the reserved names and the file objects they
// open. Read files make their content afresh at every call; control files act
// when written to. A special file object is made anew at every open, holds
// only its references, and is no node of its folder.
#pragma once

#include <memory>

#include "libdokan/empty_file.h"
#include "libfs/special_content.h"

namespace libdokan {

class FS;
class Folder;
struct FSParts;

// Fills the parts' tables of root, any-depth and folder names.
void InstallSpecialFiles(FSParts& parts);

class SpecialReadFile : public emptyFile {
 public:
  SpecialReadFile(libfs::ReadFunc read, FS& fs) : read_(std::move(read)), fs_(fs) {}

  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(const base::Context& ctx,
                                                                        const dokan::FileInfo& fi) override;
  std::pair<int, base::Error> ReadFile(const base::Context& ctx, const dokan::FileInfo& fi,
                                       std::span<uint8_t> buffer, int64_t offset) override;

 private:
  libfs::ReadFunc read_;
  FS& fs_;
};

// What every control file answers for its information.
class specialWriteFile : public emptyFile {
 public:
  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(const base::Context& ctx,
                                                                        const dokan::FileInfo& fi) override;
};

std::shared_ptr<SpecialReadFile> NewNonTLFStatusFile(FS& fs);
std::shared_ptr<SpecialReadFile> NewMetricsFile(FS& fs);
std::shared_ptr<SpecialReadFile> NewErrorFile(FS& fs);
// These read the folder's folder branch at each read.
std::shared_ptr<SpecialReadFile> NewTLFStatusFile(Folder& folder);
std::shared_ptr<SpecialReadFile> NewTlfEditHistoryFile(Folder& folder);
std::shared_ptr<SpecialReadFile> NewUpdateHistoryFile(Folder& folder);

}  // namespace libdokan
