// FolderList: one of the root's three directories, whose entries are the
// top-level folders of one type. It turns names as typed into folder nodes,
// keeps the nodes it made, redirects valid names that are not in their
// preferred form through an alias cache, lists the user's favorites of its
// type and gives Explorer a placeholder for a new folder. `mu` guards the two
// maps and is held only for single map operations, never across a call out.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libdokan/file_opener.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/reporter/reporter.h"
#include "tlf/type.h"

namespace libdokan {

class FS;

// The name Explorer gives a new folder, its alternate case, and the error of
// reading it (the name is then "New Folder"). Read once.
struct NewFolderNames {
  std::string newFolderName;
  std::string newFolderAltName;
  base::Error newFolderNameErr;
};
const NewFolderNames& newFolderNames();

class FolderList : public fileOpener {
 public:
  FolderList(FS& fs, tlf::Type type) : fs_(fs), tlfType_(type) {}

  OpenResult open(const base::Context& ctx, openContext& oc, PathView path) override;
  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(const base::Context& ctx,
                                                                        const dokan::FileInfo& fi) override;
  base::Error FindFiles(const base::Context& ctx, const dokan::FileInfo& fi, const std::string& pattern,
                        const dokan::FindEntry& fill) override;

  void lockedAddChild(const std::string& name, std::shared_ptr<fileOpener> child);
  // The entry taken out, for the caller to drop once it holds no lock.
  std::shared_ptr<fileOpener> forgetFolder(const std::string& name);
  void updateTlfName(const base::Context& ctx, const std::string& oldName, const std::string& newName);
  bool isValidAliasTarget(const base::Context& ctx, const std::string& name) const;
  void clearAliasCache();
  // Tells each folder to recompute its shown name for the new user.
  virtual void userChanged(const base::Context& ctx, const std::string& oldUser, const std::string& newUser);
  void reportErr(const base::Context& ctx, libtarn::ErrorModeType mode, const std::string& name,
                 const base::Error& err);

  tlf::Type type() const { return tlfType_; }
  FS& fs() const { return fs_; }
  // The folder-branches of the loaded folders.
  std::vector<libtarn::FolderBranch> loadedFolderBranches() const;
  // The entry of `name`, or null.
  std::shared_ptr<fileOpener> child(const std::string& name) const;
  // For a rename of a placeholder: takes `from` out and, when `to` is free,
  // puts `placeholder` there. True when `to` was free.
  bool movePlaceholder(const std::string& from, const std::string& to, std::shared_ptr<fileOpener> placeholder);

 private:
  // Opens `rest` below the folder `name`, which ends as the name the folder
  // was found under (after case and alias redirections).
  OpenResult lookup(const base::Context& ctx, openContext& oc, std::string& name, PathView rest);

  FS& fs_;
  const tlf::Type tlfType_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<fileOpener>> folders_;
  std::map<std::string, std::string> aliasCache_;
};

}  // namespace libdokan
