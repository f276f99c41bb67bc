// The facade's calls on one node: each goes to the engine of the node's
// folder-branch, made on first use.
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

// The node is dereferenced to find its folder-branch, so it must not be null; the other calls here
// require the same. getOpsByNode makes the engine when there is none and only logs a failed
// favorite, so the error it can pass on is that of a facade already shut down with no engine for
// this folder.
base::Result<std::map<std::string, EntryInfo>> TARNOpsStandard::GetDirChildren(const base::Context& ctx,
                                                                               const NodePtr& dir) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *dir));
  return ops->GetDirChildren(ctx, dir);
}

base::Result<NodeMetadata> TARNOpsStandard::GetNodeMetadata(const base::Context& ctx, const NodePtr& node) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *node));
  return ops->GetNodeMetadata(ctx, node);
}

base::Result<NodeAndEntry> TARNOpsStandard::Lookup(const base::Context& ctx, const NodePtr& dir,
                                                   const std::string& name) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *dir));
  // The engine answers with its own lookupResult, so the error is handed over separately and the
  // node is moved into the facade's NodeAndEntry. r is not read again after the move.
  base::Result<folderBranchOps::lookupResult> r = ops->Lookup(ctx, dir, name);
  if (!r.ok()) return r.error();
  return NodeAndEntry{std::move(r->node), r->entry};
}

// dest and off go to the engine as they came; no range is checked on this level, and the count
// returned is the engine's.
base::Result<int64_t> TARNOpsStandard::Read(const base::Context& ctx, const NodePtr& file, std::span<uint8_t> dest,
                                            int64_t off) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *file));
  return ops->Read(ctx, file, dest, off);
}

base::Result<EntryInfo> TARNOpsStandard::Stat(const base::Context& ctx, const NodePtr& node) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *node));
  return ops->Stat(ctx, node);
}

base::Error TARNOpsStandard::Truncate(const base::Context& ctx, const NodePtr& file, uint64_t size) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *file));
  return ops->Truncate(ctx, file, size);
}

base::Error TARNOpsStandard::Write(const base::Context& ctx, const NodePtr& file, std::span<const uint8_t> data,
                                   int64_t off) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *file));
  return ops->Write(ctx, file, data, off);
}

base::Error TARNOpsStandard::SetEx(const base::Context& ctx, const NodePtr& file, bool ex) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *file));
  return ops->SetEx(ctx, file, ex);
}

base::Error TARNOpsStandard::SetMtime(const base::Context& ctx, const NodePtr& node, std::optional<base::Time> mtime) {
  // No time means the caller leaves the modification time as it is.
  if (!mtime) return {};
  // Looked up only once a time is known to be there, so a call without one neither makes an engine
  // nor adds the folder to the favorites, and the dereference of mtime below always has a value.
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *node));
  return ops->SetMtime(ctx, node, *mtime);
}

// The engine is chosen by the parent directory, as the new directory has no node until the engine
// returns one.
base::Result<NodeAndEntry> TARNOpsStandard::CreateDir(const base::Context& ctx, const NodePtr& dir,
                                                      const std::string& name) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *dir));
  base::Result<folderBranchOps::lookupResult> r = ops->CreateDir(ctx, dir, name);
  if (!r.ok()) return r.error();
  return NodeAndEntry{std::move(r->node), r->entry};
}

base::Result<NodeAndEntry> TARNOpsStandard::CreateFile(const base::Context& ctx, const NodePtr& dir,
                                                       const std::string& name, bool isExec, Excl excl) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *dir));
  // excl is passed through untouched: whether an existing name is an error is decided in the
  // engine, not here.
  base::Result<folderBranchOps::lookupResult> r = ops->CreateFile(ctx, dir, name, isExec, excl);
  if (!r.ok()) return r.error();
  return NodeAndEntry{std::move(r->node), r->entry};
}

// A link comes back as an entry without a node, so the engine's result fits the return type and
// needs no repacking as in CreateFile. toPath is not inspected here.
base::Result<EntryInfo> TARNOpsStandard::CreateLink(const base::Context& ctx, const NodePtr& dir,
                                                    const std::string& fromName, const std::string& toPath) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *dir));
  return ops->CreateLink(ctx, dir, fromName, toPath);
}

// dir is the parent and dirName the child to remove; the parent alone picks the engine, so the
// child is not looked up on this level.
base::Error TARNOpsStandard::RemoveDir(const base::Context& ctx, const NodePtr& dir, const std::string& dirName) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *dir));
  return ops->RemoveDir(ctx, dir, dirName);
}

base::Error TARNOpsStandard::RemoveEntry(const base::Context& ctx, const NodePtr& dir, const std::string& name) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOpsByNode(ctx, *dir));
  return ops->RemoveEntry(ctx, dir, name);
}

}  // namespace libtarn
