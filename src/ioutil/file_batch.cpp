#include "ioutil/file_batch.h"

#include <algorithm>

#include "base/format.h"
#include "ioutil/path.h"

namespace ioutil {

void FileBatch::Add(std::string path, std::span<const uint8_t> data, uint32_t perm, Errors errors, Order order) {
  files_.push_back(File{std::move(path), data, perm, errors, order});
}

base::Error FileBatch::Named(const File& file, base::Error err) const {
  if (!err || file.errors == Errors::kRecord) return err;
  return base::Wrap(err, base::Format("failed to write file %q", file.path));
}

base::Error FileBatch::Commit() {
  std::vector<Replacement> temps;
  temps.reserve(files_.size());
  for (const File& file : files_) {
    base::Result<Replacement> temp = Replacement::Begin(file.path, file.perm, Perm::kKeepExisting, *calls_);
    if (!temp.ok()) return Named(file, temp.error());
    temps.push_back(std::move(temp).value());
    if (base::Error err = temps.back().Write(file.data)) return Named(file, err);
    temps.back().StartFlush();
  }
  for (size_t i = 0; i < temps.size(); ++i) {
    if (base::Error err = temps[i].Finish()) return Named(files_[i], err);
  }
  return Install(temps);
}

base::Error FileBatch::Install(std::vector<Replacement>& temps) {
  std::vector<std::string> unsynced;
  const auto sync_all = [&] {
    for (const std::string& dir : unsynced) SyncFolder(dir, *calls_);
    unsynced.clear();
  };
  for (size_t i = 0; i < temps.size(); ++i) {
    if (files_[i].order == Order::kAfter) sync_all();
    if (base::Error err = temps[i].Install()) {
      sync_all();
      return Named(files_[i], err);
    }
    ++installed_;
    std::string dir = Dir(files_[i].path);
    if (std::find(unsynced.begin(), unsynced.end(), dir) == unsynced.end()) unsynced.push_back(std::move(dir));
  }
  sync_all();
  return {};
}

}  // namespace ioutil
