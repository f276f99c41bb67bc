// Dir: a directory of a folder while it is open or was walked through. Its
// open walks the rest of a path one component at a time, reusing the node
// objects its folder holds, creating the leaf when asked, following symbolic
// links itself (each uses one of the request's redirections), serving the
// per-entry information files and the folder's special names, and matching
// names without case below an upper-case folder list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libdokan/fso.h"
#include "libdokan/open_context.h"

namespace libdokan {

class Dir : public FSO {
 public:
  using FSO::FSO;

  OpenResult open(const base::Context& ctx, openContext& oc, PathView path);

  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(const base::Context& ctx,
                                                                        const dokan::FileInfo& fi) override;
  base::Error SetFileAttributes(const base::Context& ctx, const dokan::FileInfo& fi,
                                dokan::FileAttribute attributes) override;
  base::Error FindFiles(const base::Context& ctx, const dokan::FileInfo& fi, const std::string& pattern,
                        const dokan::FindEntry& fill) override;
  base::Error CanDeleteDirectory(const base::Context& ctx, const dokan::FileInfo& fi) override;
  // A program makes its renames, creates and removals in the directory last
  // this way (fsync of the directory): the whole folder syncs, as for a file.
  base::Error FlushFileBuffers(const base::Context& ctx, const dokan::FileInfo& fi) override;
  void Cleanup(const base::Context& ctx, const dokan::FileInfo& fi) override;

 private:
  std::shared_ptr<Dir> self();
  // The object of directory `node`: the folder's, else a new one.
  std::shared_ptr<Dir> dirAt(const libtarn::NodePtr& node, const std::string& name, const libtarn::NodePtr& parent);
  OpenResult create(const base::Context& ctx, const openContext& oc, const std::string& name);
  OpenResult mkdir(const base::Context& ctx, const std::string& name);
  OpenResult openSymlink(const base::Context& ctx, openContext& oc, const std::shared_ptr<Dir>& at,
                         const std::vector<std::string>& prefix, PathView after,
                         const std::string& name, const std::string& target);
  std::pair<bool, base::Error> targetIsDir(const base::Context& ctx, openContext& oc,
                                           const std::vector<std::string>& prefix, const std::string& target);
};

// A symbolic link opened as itself.
class Symlink : public emptyFile {
 public:
  Symlink(std::shared_ptr<Dir> parent, bool isTargetADirectory, std::string name)
      : parent_(std::move(parent)), isTargetADirectory_(isTargetADirectory), name_(std::move(name)) {}
  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(const base::Context& ctx,
                                                                        const dokan::FileInfo& fi) override;

 private:
  std::shared_ptr<Dir> parent_;
  bool isTargetADirectory_;
  std::string name_;
};

// The directory a rename works in: a directory itself, a folder's root
// (loaded), or null.
std::shared_ptr<Dir> asDir(const base::Context& ctx, const std::shared_ptr<dokan::File>& f);

// A link target against the components before the link: "." stays, ".."
// climbs (not above the root), anything else descends.
base::Result<std::vector<std::string>> resolveLinkTarget(std::vector<std::string> prefix, const std::string& target);

// The per-entry information file's text.
base::Result<std::string> fileInfoJSON(const libtarn::NodeMetadata& md);

}  // namespace libdokan
