/*
 * Carries a list of file writes through three stages: write all, finish all flushes, then install
 * under the final names. The Add functions only queue entries; Commit takes the queue and makes a
 * Replacement for each, and Install puts them in place and syncs their folders. Entries and
 * replacements share one index throughout, so both lists must keep the order of adding.
 */
#include "ioutil/file_batch.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "ioutil/path.h"

namespace ioutil {

void FileBatch::Add(std::string path, base::Bytes data, uint32_t perm, Errors errors, Order order) {
  files_.push_back(File{std::move(path), std::move(data), perm, errors, order});
}

void FileBatch::AddNew(std::string path, base::Bytes data, uint32_t perm, Errors errors, Order order) {
  // The values are positional, so reordering the fields of File would change their meaning here.
  files_.push_back(File{std::move(path), std::move(data), perm, errors, order, false, std::nullopt, true});
}

void FileBatch::AddFresh(std::string path, base::Bytes data, uint32_t perm, Errors errors) {
  files_.push_back(File{std::move(path), std::move(data), perm, errors, Order::kAny, true});
}

void FileBatch::AddBorrowed(std::string path, std::span<const uint8_t> data, uint32_t perm, Errors errors) {
  // The owned bytes stay empty; data() picks the borrowed span whenever one is set, even an empty
  // one.
  files_.push_back(File{std::move(path), {}, perm, errors, Order::kAny, false, data});
}

void FileBatch::AddFreshBorrowed(std::string path, std::span<const uint8_t> data, uint32_t perm, Errors errors) {
  files_.push_back(File{std::move(path), {}, perm, errors, Order::kAny, true, data});
}

base::Error FileBatch::Named(const File& file, base::Error err) const {
  if (!err || file.errors == Errors::kRecord) return err;
  return base::Wrap(err, base::Format("failed to write file %q", file.path));
}

base::Error FileBatch::Commit() {
  installed_ = 0;
  // The queue is emptied before any work starts, so after a failed Commit the files must be added
  // again for another try.
  std::vector<File> files = std::move(files_);
  files_.clear();
  return Commit(files);
}

base::Error FileBatch::Commit(const std::vector<File>& files) {
  std::vector<Replacement> temps;
  temps.reserve(files.size());
  for (const File& file : files) {
    // A fresh file gives its own path as both arguments, so it is written where it will stay.
    base::Result<Replacement> temp =
        file.fresh ? Replacement::BeginAt(file.path, file.path, file.perm, Perm::kUmask, *calls_)
                   : Replacement::Begin(file.path, file.perm, file.known_new ? Perm::kUmask : Perm::kKeepExisting,
                                        *calls_);
    if (!temp.ok()) return Named(file, temp.error());
    temps.push_back(std::move(temp).value());
    if (base::Error err = temps.back().Write(file.data())) return Named(file, err);
    temps.back().StartFlush();
  }
  // This loop is separate so that every file is written and its flush started before the first
  // Finish. All of them finish before the first rename, so a failure up to here has renamed
  // nothing.
  for (size_t i = 0; i < temps.size(); ++i) {
    if (base::Error err = temps[i].Finish()) return Named(files[i], err);
  }
  return Install(files, temps);
}

base::Error FileBatch::Install(const std::vector<File>& files, std::vector<Replacement>& temps) {
  std::vector<std::string> unsynced;
  // Every folder is tried, so that as many renames as can last do; the first
  // failure is the answer.
  const auto sync_all = [&]() -> base::Error {
    base::Error first;
    for (const std::string& dir : unsynced) {
      base::Error err = SyncFolder(dir, *calls_);
      if (!first) first = std::move(err);
    }
    // Emptied so that a folder is listed again if a later rename touches it.
    unsynced.clear();
    return first;
  };
  for (size_t i = 0; i < temps.size(); ++i) {
    // A file that must last after the others waits for their names to last.
    if (files[i].order == Order::kAfter) TARN_RETURN_IF_ERROR(sync_all());
    // On failure the folders are still synced, so that the renames already made last; the error
    // returned is that of the rename.
    if (base::Error err = files[i].fresh ? temps[i].Keep() : temps[i].Install()) {
      (void)sync_all();
      return Named(files[i], err);
    }
    // Counted only after success, and fresh files count too.
    ++installed_;
    std::string dir = Dir(files[i].path);
    // Each folder is listed once: "a/x", "a/y" and "b/z" need two syncs. If "a/w" follows with
    // kAfter, both are synced before it and "a" once more at the end.
    if (std::find(unsynced.begin(), unsynced.end(), dir) == unsynced.end()) unsynced.push_back(std::move(dir));
  }
  return sync_all();
}

}  // namespace ioutil
