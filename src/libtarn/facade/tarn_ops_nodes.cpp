// The facade's calls on one node: each goes to the engine of the node's
// folder-branch, made on first use.
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

base::Result<std::map<std::string, EntryInfo>> TARNOpsStandard::GetDirChildren(const base::Context& ctx,
                                                                               const NodePtr& dir) {
  return getOpsByNode(ctx, *dir)->GetDirChildren(ctx, dir);
}

base::Result<NodeMetadata> TARNOpsStandard::GetNodeMetadata(const base::Context& ctx, const NodePtr& node) {
  return getOpsByNode(ctx, *node)->GetNodeMetadata(ctx, node);
}

base::Result<NodeAndEntry> TARNOpsStandard::Lookup(const base::Context& ctx, const NodePtr& dir,
                                                   const std::string& name) {
  base::Result<folderBranchOps::lookupResult> r = getOpsByNode(ctx, *dir)->Lookup(ctx, dir, name);
  if (!r.ok()) return r.error();
  return NodeAndEntry{std::move(r->node), r->entry};
}

base::Result<int64_t> TARNOpsStandard::Read(const base::Context& ctx, const NodePtr& file, std::span<uint8_t> dest,
                                            int64_t off) {
  return getOpsByNode(ctx, *file)->Read(ctx, file, dest, off);
}

base::Result<EntryInfo> TARNOpsStandard::Stat(const base::Context& ctx, const NodePtr& node) {
  return getOpsByNode(ctx, *node)->Stat(ctx, node);
}

base::Error TARNOpsStandard::Truncate(const base::Context& ctx, const NodePtr& file, uint64_t size) {
  return getOpsByNode(ctx, *file)->Truncate(ctx, file, size);
}

base::Error TARNOpsStandard::Write(const base::Context& ctx, const NodePtr& file, std::span<const uint8_t> data,
                                   int64_t off) {
  return getOpsByNode(ctx, *file)->Write(ctx, file, data, off);
}

base::Error TARNOpsStandard::SetEx(const base::Context& ctx, const NodePtr& file, bool ex) {
  return getOpsByNode(ctx, *file)->SetEx(ctx, file, ex);
}

base::Error TARNOpsStandard::SetMtime(const base::Context& ctx, const NodePtr& node, std::optional<base::Time> mtime) {
  // No time means the caller leaves the modification time as it is.
  if (!mtime) return {};
  return getOpsByNode(ctx, *node)->SetMtime(ctx, node, *mtime);
}

base::Result<NodeAndEntry> TARNOpsStandard::CreateDir(const base::Context& ctx, const NodePtr& dir,
                                                      const std::string& name) {
  base::Result<folderBranchOps::lookupResult> r = getOpsByNode(ctx, *dir)->CreateDir(ctx, dir, name);
  if (!r.ok()) return r.error();
  return NodeAndEntry{std::move(r->node), r->entry};
}

base::Result<NodeAndEntry> TARNOpsStandard::CreateFile(const base::Context& ctx, const NodePtr& dir,
                                                       const std::string& name, bool isExec, Excl excl) {
  base::Result<folderBranchOps::lookupResult> r = getOpsByNode(ctx, *dir)->CreateFile(ctx, dir, name, isExec, excl);
  if (!r.ok()) return r.error();
  return NodeAndEntry{std::move(r->node), r->entry};
}

base::Result<EntryInfo> TARNOpsStandard::CreateLink(const base::Context& ctx, const NodePtr& dir,
                                                    const std::string& fromName, const std::string& toPath) {
  return getOpsByNode(ctx, *dir)->CreateLink(ctx, dir, fromName, toPath);
}

base::Error TARNOpsStandard::RemoveDir(const base::Context& ctx, const NodePtr& dir, const std::string& dirName) {
  return getOpsByNode(ctx, *dir)->RemoveDir(ctx, dir, dirName);
}

base::Error TARNOpsStandard::RemoveEntry(const base::Context& ctx, const NodePtr& dir, const std::string& name) {
  return getOpsByNode(ctx, *dir)->RemoveEntry(ctx, dir, name);
}

}  // namespace libtarn
