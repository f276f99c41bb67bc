// Remote paths to nodes: the folder-list name picks the folder type, the
// folder name resolves to a handle in the current user's preferred form, and
// the rest is looked up one component at a time from the folder's root.
#include <memory>

#include "libtarn/config/config.h"
#include "libtarn/identify/identify.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "zevedadu/errors.h"
#include "zevedadu/flags.h"
#include "zevedadu/zevedadu.h"

namespace zevedadu {

// Splits a remote path into folder type and components. "/team/crew/a/b" gives SingleTeam and
// {"crew", "a", "b"}; on success there is at least one component, the folder name, which
// getRemoteRootNode relies on.
base::Result<remotePathParts> remotePath(const oxbeam1::Path& path) {
  TARN_ASSIGN_OR_RETURN(oxbeam1::PathType type, path.PathType());
  if (type != oxbeam1::PathType::TARN) return errOnlyRemotePathSupported();
  std::string_view text = *path.Tarn__;
  // Otherwise the first piece would be empty and match no folder list.
  if (text.starts_with('/')) text.remove_prefix(1);
  std::vector<std::string> parts;
  // Pieces between slashes are kept even when empty, and text without a slash gives one piece.
  for (size_t start = 0;;) {
    const size_t slash = text.find('/', start);
    parts.emplace_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 2) return errInvalidRemotePath();
  tlf::Type t;
  if (parts[0] == "private") {
    t = tlf::Type::Private;
  } else if (parts[0] == "public") {
    t = tlf::Type::Public;
  } else if (parts[0] == "team") {
    t = tlf::Type::SingleTeam;
  } else {
    return errInvalidRemotePath();
  }
  parts.erase(parts.begin());
  return remotePathParts{std::move(parts), t};
}

oxbeam1::DirentType deTy2Ty(libtarn::EntryType t) {
  switch (t) {
    case libtarn::EntryType::Exec: return oxbeam1::DirentType::EXEC;
    case libtarn::EntryType::Dir: return oxbeam1::DirentType::DIR;
    case libtarn::EntryType::Sym: return oxbeam1::DirentType::SYM;
    case libtarn::EntryType::File: break;
  }
  // File leaves the switch by break to get here, as does a value outside the enumeration.
  return oxbeam1::DirentType::FILE;
}

oxbeam1::Dirent setStat(const libtarn::EntryInfo& ei) {
  oxbeam1::Dirent d;
  // Integer division drops the remainder: an Mtime of 2999999 gives a Time of 2.
  d.Time = ei.Mtime / 1000000;
  d.Size = static_cast<int64_t>(ei.Size);
  d.DirentType = deTy2Ty(ei.Type);
  return d;
}

libtarn::TARNOps& ZevedaDU::ops() { return *config_.TARNOps(); }

base::Result<ZevedaDU::rootAndRest> ZevedaDU::getRemoteRootNode(const base::Context& ctx, const oxbeam1::Path& path) {
  TARN_ASSIGN_OR_RETURN(remotePathParts parts, remotePath(path));
  std::shared_ptr<libtarn::VEVUV> vevuv = config_.VEVUV();
  if (!vevuv) return base::NewError("no VEVUV in the registry");
  libtarn::vevuvHandleIdentifier handles(*vevuv);
  TARN_ASSIGN_OR_RETURN(libtarn::TlfHandle h, libtarn::ParseTlfHandlePreferred(
                                                  ctx, {*vevuv, *vevuv, *vevuv, handles}, parts.components[0],
                                                  parts.type));
  auto handle = std::make_shared<const libtarn::TlfHandle>(std::move(h));
  // Gets or creates, so even a path that is only being read may bring its folder's root into
  // being.
  TARN_ASSIGN_OR_RETURN(libtarn::NodeAndEntry root, ops().GetOrCreateRootNode(ctx, handle, libtarn::BranchName()));
  // The folder name is used up by the handle. What remains is relative to the root, and is empty
  // when the path names the folder itself.
  parts.components.erase(parts.components.begin());
  return rootAndRest{std::move(root), std::move(parts.components)};
}

// With nothing left after the folder name the loop does not run and the root itself is the answer.
// The first component that cannot be found ends the walk with its error.
base::Result<libtarn::NodeAndEntry> ZevedaDU::getRemoteNode(const base::Context& ctx, const oxbeam1::Path& path) {
  TARN_ASSIGN_OR_RETURN(rootAndRest r, getRemoteRootNode(ctx, path));
  libtarn::NodeAndEntry at = std::move(r.root);
  for (const std::string& name : r.rest) {
    TARN_ASSIGN_OR_RETURN(at, ops().Lookup(ctx, at.node, name));
  }
  return at;
}

// Looks up everything but the last component, which therefore need not exist. That lets open
// create it and doRemove choose how to remove it.
base::Result<ZevedaDU::parentAndName> ZevedaDU::getRemoteNodeParent(const base::Context& ctx,
                                                                    const oxbeam1::Path& path) {
  TARN_ASSIGN_OR_RETURN(rootAndRest r, getRemoteRootNode(ctx, path));
  // The root has no parent within the folder, so it is returned as its own parent with an empty
  // name.
  if (r.rest.empty()) return parentAndName{r.root.node, ""};
  std::string last = std::move(r.rest.back());
  r.rest.pop_back();
  libtarn::NodePtr at = r.root.node;
  for (const std::string& name : r.rest) {
    TARN_ASSIGN_OR_RETURN(libtarn::NodeAndEntry next, ops().Lookup(ctx, at, name));
    at = std::move(next.node);
  }
  return parentAndName{std::move(at), std::move(last)};
}

base::Result<libtarn::NodeAndEntry> ZevedaDU::open(const base::Context& ctx, const oxbeam1::Path& path,
                                                   oxbeam1::OpenFlags flags) {
  TARN_ASSIGN_OR_RETURN(parentAndName p, getRemoteNodeParent(ctx, path));
  // A copy's destination arrives with REPLACE and without EXISTING: a file already there is cut to
  // length 0 and reused, a directory is returned untouched, and after a failed lookup the code
  // below creates the entry.
  if (hasFlag(flags, oxbeam1::OpenFlags::REPLACE)) {
    base::Result<libtarn::NodeAndEntry> existing = ops().Lookup(ctx, p.parent, p.name);
    if (existing.ok()) {
      if (existing->entry.Type == libtarn::EntryType::Dir) return existing;
      base::Error err = ops().Truncate(ctx, existing->node, 0);
      // Carries the truncation's error together with the node, so the caller must check the error
      // before using the value.
      return base::Result<libtarn::NodeAndEntry>(std::move(existing).value(), err);
    }
  }
  const bool existing = hasFlag(flags, oxbeam1::OpenFlags::EXISTING);
  // EXISTING takes precedence over DIRECTORY, so opening a source never creates something.
  if (!existing && hasFlag(flags, oxbeam1::OpenFlags::DIRECTORY)) return ops().CreateDir(ctx, p.parent, p.name);
  if (existing) return ops().Lookup(ctx, p.parent, p.name);
  return ops().CreateFile(ctx, p.parent, p.name, false, libtarn::Excl::Unset);
}

}  // namespace zevedadu
