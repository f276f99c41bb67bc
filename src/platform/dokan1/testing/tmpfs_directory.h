// A fresh directory on tmpfs, for comparing the mount with tmpfs.
#pragma once

#include <memory>
#include <string>

namespace dokan1::testing {

class TmpfsDirectory {
 public:
  // A tmpfs mounted for the purpose where this process may mount, else a
  // directory in /dev/shm when that is a tmpfs; null when neither can be had.
  static std::unique_ptr<TmpfsDirectory> Make();
  // Removes the directory, and the tmpfs when it mounted one.
  ~TmpfsDirectory();
  TmpfsDirectory(const TmpfsDirectory&) = delete;
  TmpfsDirectory& operator=(const TmpfsDirectory&) = delete;

  const std::string& path() const { return path_; }
  // What it is, for reports: "a tmpfs mounted for this run" or "/dev/shm (tmpfs)".
  const std::string& description() const { return description_; }

 private:
  TmpfsDirectory(std::string path, bool mounted, std::string description)
      : path_(std::move(path)), mounted_(mounted), description_(std::move(description)) {}

  const std::string path_;
  const bool mounted_;
  const std::string description_;
};

}  // namespace dokan1::testing
