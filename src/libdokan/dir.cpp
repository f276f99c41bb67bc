/*
 * Turns a path below a folder into an open directory, file, link or generated text, and answers
 * the directory requests made on the result. Dir::open is the centre: it looks up one component
 * after another, takes node objects from the folder or registers new ones, and hands a missing
 * leaf to create or mkdir and a link to openSymlink, which calls open again with the rewritten
 * path. The folder's change count and the path cache's generation are read before the lookups, so
 * that results overtaken by a change are not kept. Cleanup ends an open: it removes a directory
 * marked for deletion and then releases the object.
 */
#include "libdokan/dir.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "dokan/nt_status.h"
#include "libdokan/convert.h"
#include "libdokan/dir_paths.h"
#include "libdokan/file.h"
#include "libdokan/folder.h"
#include "libdokan/fs.h"
#include "libdokan/placeholders.h"
#include "libfs/pretty_json.h"
#include "libtarn/errors/errors.h"
#include "platform/dokan1/dokan.h"

namespace libdokan {
namespace {

constexpr char kFileInfoPrefix[] = ".tarn_fileinfo_";
constexpr size_t kFileInfoPrefixLength = sizeof(kFileInfoPrefix) - 1;

bool WantsDirectory(const openContext& oc) { return (oc.cd.CreateOptions & FILE_DIRECTORY_FILE) != 0; }

// Opens a file object with the components left after it.
OpenResult OpenAsFile(const base::Context& ctx, const openContext& oc, const std::shared_ptr<File>& f,
                      size_t componentsLeft) {
  // `componentsLeft` counts the file itself, so 1 means it is the leaf. For a/b/c with a file at b
  // the caller passes 3 - 1 = 2, and the open fails because nothing can lie below a file.
  if (componentsLeft > 1) return Fail(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
  const uint32_t d = oc.cd.CreateDisposition;
  // These three dispositions replace the contents of an existing file, so it is cut to length 0
  // before the open succeeds.
  if (d == FILE_SUPERSEDE || d == FILE_OVERWRITE || d == FILE_OVERWRITE_IF) {
    base::Error err = f->folder().ops().Truncate(ctx, f->node(), 0);
    // Counted even when Truncate fails. The count then differs from the one open() read at its
    // start, so the entry looked up before the truncation, with its old size, is not kept.
    f->folder().countChange();
    if (err) return Fail(err);
  }
  return {f, false, {}};
}

}  // namespace

std::shared_ptr<Dir> Dir::self() { return std::static_pointer_cast<Dir>(shared_from_this()); }

// `name` and `parent` are used only for a new object; one the folder already holds is returned as
// it is. A new one is registered at once, so that later lookups of the node find the same object.
std::shared_ptr<Dir> Dir::dirAt(const libtarn::NodePtr& node, const std::string& name, const libtarn::NodePtr& parent) {
  if (auto d = std::dynamic_pointer_cast<Dir>(folder().lookupNode(node))) return d;
  auto d = std::make_shared<Dir>(folderPtr(), node, name, parent);
  folder().lockedAddNode(node, d);
  return d;
}

OpenResult Dir::open(const base::Context& ctx, openContext& oc, PathView path) {
  folder().log().CDebugf(ctx, "Dir openDir %v", path);
  // Only the last component is passed, and no directory before it has been looked up yet, so a
  // special name is answered without checking the path that leads to it.
  if (std::shared_ptr<dokan::File> sf = handleTLFSpecialFile(ctx, path.empty() ? "" : path.back(), folder())) {
    if (base::Error err = oc.cd.ReturningFileAllowed()) return Fail(err);
    return {sf, false, {}};
  }
  // Before any lookup: a change after it leaves the entries found unkept.
  const uint64_t changes = folder().changes();
  std::shared_ptr<Dir> cur = self();
  std::optional<libtarn::EntryInfo> leafEntry;  // the last component's, when a directory
  // The names walked through as found, kept only where they may differ from
  // the path's (matched without case); else they are the path's own.
  std::vector<std::string> matched;
  // Gives the first `depth` names as a copy. For an upper-case request `matched` grows by one name
  // per component, and such a walk starts at 0, so its indexes agree with those of `path`.
  const auto walked = [&](size_t depth) {
    const PathView names = (oc.isUppercasePath ? PathView(matched) : path).first(depth);
    return std::vector<std::string>(names.begin(), names.end());
  };
  // Paths from the folder's root start at the deepest directory walked
  // through before; names matched without case are looked up every time.
  dirPaths* known = parent() == nullptr && !oc.isUppercasePath ? &folder().paths() : nullptr;
  // Read before the first lookup: add() ignores a directory whose generation is no longer current,
  // so a path that changed during the walk does not enter the cache.
  const uint64_t generation = known != nullptr ? known->generation() : 0;
  size_t start = 0;
  // The limit leaves out the leaf, which is looked up afresh each time because its entry and the
  // collision check are needed. With a/b known, opening a/b/c starts at depth 2 and makes one
  // lookup; a path of one component has nothing to skip.
  if (known != nullptr && path.size() > 1) {
    if (dirPaths::Found found = known->deepest(path, path.size() - 1); found.depth > 0) {
      cur = dirAt(found.node, path[found.depth - 1], found.parent);
      start = found.depth;
    }
  }
  for (size_t i = start; i < path.size(); ++i) {
    const std::string* compPtr = &path[i];
    // An empty candidate means the name is used as given. Otherwise the directory is listed and
    // its names are compared in lower case.
    if (std::string lower = lowerTranslateCandidate(oc, *compPtr); !lower.empty()) {
      std::vector<std::string> matches;
      (void)cur->FindFiles(ctx, dokan::FileInfo(nullptr, nullptr), "*", [&](const dokan::NamedStat& e) {
        if (Lower(e.Name) == lower) matches.push_back(e.Name);
        return base::Error();
      });  // a failed listing finds nothing
      // Exactly one match is required. If a directory holds both Foo and foo, a request for FOO is
      // ambiguous and finds nothing, rather than picking one of them.
      if (matches.size() != 1) return Fail(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
      matched.push_back(std::move(matches[0]));
      // The pointer holds until `matched` grows again, which happens only in the next round, after
      // `compPtr` has been set anew.
      compPtr = &matched.back();
    } else if (oc.isUppercasePath) {
      // Names that need no translation are stored too; without them walked() would give a prefix
      // that is too short.
      matched.push_back(*compPtr);
      compPtr = &matched.back();
    }
    const std::string& comp = *compPtr;
    const bool leaf = i + 1 == path.size();
    // Only a leaf is treated this way. Opening .tarn_fileinfo_a.txt looks up a.txt in the same
    // directory and serves a text built from its metadata at the time of the open.
    if (leaf && comp.starts_with(kFileInfoPrefix)) {
      if (WantsDirectory(oc)) return Fail(dokan::STATUS_NOT_A_DIRECTORY);
      base::Result<libtarn::NodeAndEntry> target =
          folder().ops().Lookup(ctx, cur->node(), comp.substr(kFileInfoPrefixLength));
      if (!target.ok()) return Fail(target.error());
      // A link has no node, so no metadata.
      if (!target->node) return Fail(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
      base::Result<libtarn::NodeMetadata> md = folder().ops().GetNodeMetadata(ctx, target->node);
      if (!md.ok()) return Fail(md.error());
      base::Result<std::string> text = fileInfoJSON(*md);
      if (!text.ok()) return Fail(text.error());
      return {std::make_shared<stringFile>(*text, base::Time()), false, {}};
    }
    base::Result<libtarn::NodeAndEntry> found = folder().ops().Lookup(ctx, cur->node(), comp);
    if (leaf) {
      // Only a missing name may lead to creation; another lookup error must not, since the name
      // may well exist. A missing component before the leaf falls through to the plain failure
      // below.
      const bool missing = !found.ok() && base::isType<libtarn::NoSuchNameError>(found.error());
      if (missing && isCreatingDisposition(oc.cd.CreateDisposition)) {
        return WantsDirectory(oc) ? cur->mkdir(ctx, comp) : cur->create(ctx, oc, comp);
      }
      // Only a found entry collides; any other failure is reported as it is.
      if (found.ok() && oc.cd.CreateDisposition == FILE_CREATE) return Fail(dokan::STATUS_OBJECT_NAME_COLLISION);
    }
    if (!found.ok()) return Fail(found.error());
    const libtarn::NodePtr& node = found->node;
    if (node) {
      // An object the folder already holds decides by its own class, before the entry's type is
      // looked at, so that opens of one node share one object.
      if (std::shared_ptr<FSO> obj = folder().lookupNode(node)) {
        if (auto f = std::dynamic_pointer_cast<libdokan::File>(obj)) {
          if (WantsDirectory(oc)) return Fail(dokan::STATUS_NOT_A_DIRECTORY);
          OpenResult r = OpenAsFile(ctx, oc, f, path.size() - i);
          if (!r.err) {
            // Counted only after OpenAsFile succeeded, so a failed open leaves the shared object's
            // count as it was.
            f->refs.Increase();
            f->keepLookedUp(changes, std::move(found->entry));
          }
          return r;
        }
        if (auto d = std::dynamic_pointer_cast<Dir>(obj)) {
          // The cache takes `i + 1` components, this one included, with the parent's node beside
          // it. `cur` must therefore still be the parent here and moves on only afterwards.
          if (known != nullptr) known->add(generation, path, i + 1, node, cur->node());
          if (leaf) leafEntry = std::move(found->entry);
          cur = d;
          continue;
        }
        return Fail(base::NewError(base::Format("unhandled node type: %s", typeid(*obj).name())));
      }
    }
    // No object is held for the node, or the entry has no node, as with a link, so the entry's
    // type decides.
    switch (found->entry.Type) {
      case libtarn::EntryType::File:
      case libtarn::EntryType::Exec: {
        if (WantsDirectory(oc)) return Fail(dokan::STATUS_NOT_A_DIRECTORY);
        auto f = std::make_shared<libdokan::File>(folderPtr(), node, comp, cur->node());
        OpenResult r = OpenAsFile(ctx, oc, f, path.size() - i);
        if (!r.err) {
          f->keepLookedUp(changes, std::move(found->entry));
          // Registered last, so that an open that fails, for instance in the truncation, leaves no
          // object behind in the folder.
          folder().lockedAddNode(node, f);
        }
        return r;
      }
      case libtarn::EntryType::Dir: {
        if (known != nullptr) known->add(generation, path, i + 1, node, cur->node());
        if (leaf) leafEntry = std::move(found->entry);
        cur = dirAt(node, comp, cur->node());
        continue;
      }
      case libtarn::EntryType::Sym:
        // For a/l/c with the link at l, `i` is 1: the prefix is a and the rest after the link is
        // c.
        return openSymlink(ctx, oc, cur, walked(i), path.subspan(i + 1), comp, found->entry.SymPath);
    }
    return Fail(base::NewError(base::Format("unhandled entry type: %v", static_cast<int>(found->entry.Type))));
  }
  // Reached when each component was a directory, or when the path is empty and this directory
  // itself is meant. The check comes before the reference is taken, so a refusal has nothing to
  // undo.
  if (base::Error err = oc.cd.ReturningDirAllowed()) return Fail(err);
  cur->refs.Increase();
  if (leafEntry) cur->keepLookedUp(changes, std::move(*leafEntry));
  return {cur, true, {}};
}

OpenResult Dir::openSymlink(const base::Context& ctx, openContext& oc, const std::shared_ptr<Dir>& at,
                            const std::vector<std::string>& prefix, PathView after,
                            const std::string& name, const std::string& target) {
  // Counted before anything else, so links that point at each other end here instead of recursing
  // without limit. With 3 left, two links pass and the third fails.
  if (--oc.redirectionsLeft <= 0) return Fail(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
  // The caller wants the link and not its target, which holds only when the link is the last
  // component. An error from targetIsDir is just logged, so a link whose target is missing can
  // still be opened.
  if (after.empty() && (oc.cd.CreateOptions & kFileOpenReparsePoint) != 0) {
    auto [isDir, err] = targetIsDir(ctx, oc, prefix, target);
    folder().log().CDebugf(ctx, "openSymlink leaf returned %v,%v => %v,%v", prefix, target, isDir, err);
    return {std::make_shared<Symlink>(at, isDir, name), isDir, {}};
  }
  if (target.empty() || target[0] == '/') return Fail(dokan::STATUS_NOT_SUPPORTED);
  base::Result<std::vector<std::string>> resolved = resolveLinkTarget(prefix, target);
  folder().log().CDebugf(ctx, "openSymlink resolve returned %v,%v => %v,%v", prefix, target,
                         resolved.has_value() ? *resolved : std::vector<std::string>{}, resolved.error());
  if (!resolved.ok()) return Fail(resolved.error());
  std::vector<std::string> full = std::move(resolved).value();
  // The names after the link follow the resolved target. A link a/l with target ../x, opened as
  // a/l/c, gives the prefix a, then nothing, then x, and in the end x/c.
  full.insert(full.end(), after.begin(), after.end());
  // The new path is relative to this directory, where the walk began, not to the link's. The same
  // `oc` is passed on, so the redirections already used stay counted.
  return open(ctx, oc, full);
}

std::pair<bool, base::Error> Dir::targetIsDir(const base::Context& ctx, openContext& oc,
                                              const std::vector<std::string>& prefix, const std::string& target) {
  base::Result<std::vector<std::string>> resolved = resolveLinkTarget(prefix, target);
  if (!resolved.ok()) return {false, resolved.error()};
  // The kind of the target is learned by opening it, which may follow further links and use up
  // more redirections. The Cleanup after it ends that open at once.
  OpenResult r = open(ctx, oc, *resolved);
  if (!r.err && r.file) r.file->Cleanup(ctx, dokan::FileInfo(nullptr, nullptr));
  return {r.isDirectory, r.err};
}

// Works on the names alone, with `prefix` as a stack: for x/.. the x is pushed and popped without
// being looked up, even if it is a link itself.
base::Result<std::vector<std::string>> resolveLinkTarget(std::vector<std::string> prefix, const std::string& target) {
  size_t start = 0;
  // `<=` allows one last round with an empty part when the target is empty or ends in a separator;
  // it is skipped, and `start` then passes the size and ends the loop.
  while (start <= target.size()) {
    size_t end = target.find_first_of("/\\", start);
    if (end == std::string::npos) end = target.size();
    const std::string part = target.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A climb above the directory the walk started from fails the whole target, even if later
      // parts would descend again.
      if (prefix.empty()) return base::Error(dokan::NtStatus(dokan::STATUS_NOT_SUPPORTED));
      prefix.pop_back();
      continue;
    }
    prefix.push_back(part);
  }
  return prefix;
}

OpenResult Dir::create(const base::Context& ctx, const openContext& oc, const std::string& name) {
  folder().log().CDebugf(ctx, "Dir Create %s", name);
  // FILE_CREATE demands a new file, and another writer may have made the name since the lookup
  // that missed it. The other creating dispositions accept an existing file.
  const libtarn::Excl excl =
      oc.cd.CreateDisposition == FILE_CREATE ? libtarn::Excl::Set : libtarn::Excl::Unset;
  base::Result<libtarn::NodeAndEntry> made = folder().ops().CreateFile(ctx, node(), name, false, excl);
  OpenResult r;
  if (made.ok()) {
    auto f = std::make_shared<libdokan::File>(folderPtr(), made->node, name, node());
    // Registered at once, so that the next open of the node finds this object instead of making a
    // second one.
    folder().lockedAddNode(made->node, f);
    r = {f, false, {}};
  } else {
    r = Fail(made.error());
  }
  folder().reportErr(ctx, kWrite, r.err);
  return r;
}

// Called by open() only after the lookup found no such name and the request asked for a directory.
OpenResult Dir::mkdir(const base::Context& ctx, const std::string& name) {
  folder().log().CDebugf(ctx, "Dir Mkdir %s", name);
  base::Result<libtarn::NodeAndEntry> made = folder().ops().CreateDir(ctx, node(), name);
  OpenResult r;
  if (made.ok()) {
    auto d = std::make_shared<Dir>(folderPtr(), made->node, name, node());
    folder().lockedAddNode(made->node, d);
    r = {d, true, {}};
  } else {
    r = Fail(made.error());
  }
  folder().reportErr(ctx, kWrite, r.err);
  return r;
}

std::pair<std::optional<dokan::Stat>, base::Error> Dir::GetFileInformation(const base::Context& ctx,
                                                                           const dokan::FileInfo&) {
  folder().fs().logEnter(ctx, "Dir GetFileInformation");
  base::Result<libtarn::EntryInfo> ei = statEntry(ctx);
  // On failure the empty entry is a mere placeholder: eiToStat gives no record and maps the error.
  auto out = ei.ok() ? eiToStat(*ei, {}) : eiToStat({}, ei.error());
  // Set here because the entry alone does not tell where the directory is.
  if (out.first) out.first->FileIndex = fileIndex();
  folder().reportErr(ctx, kRead, out.second);
  return out;
}

// The attributes are dropped and success is returned, so a program that sets them carries on, but
// nothing is stored.
base::Error Dir::SetFileAttributes(const base::Context& ctx, const dokan::FileInfo&, dokan::FileAttribute) {
  folder().fs().logEnter(ctx, "Dir SetFileAttributes");
  return {};
}

// The pattern is ignored and all children are passed to `fill`. open() also calls this to match
// names without case.
base::Error Dir::FindFiles(const base::Context& ctx, const dokan::FileInfo&, const std::string&,
                           const dokan::FindEntry& fill) {
  folder().fs().logEnter(ctx, "Dir FindFiles");
  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(auto children, folder().ops().GetDirChildren(ctx, node()));
    // An empty directory answers with a status, not with an empty success.
    if (children.empty()) return Status(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
    for (const auto& [name, ei] : children) {
      dokan::NamedStat e;
      static_cast<dokan::Stat&>(e) = *eiToStat(ei, {}).first;
      e.Name = name;
      // An error from `fill` stops the listing and becomes its result.
      TARN_RETURN_IF_ERROR(fill(e));
    }
    return {};
  }();
  folder().reportErr(ctx, kRead, err);
  // Mapped only after the report, so that reportErr sees the original error.
  return errToDokan(err);
}

// Only answers whether deletion is possible; the directory is removed later, in Cleanup. An entry
// may appear in between, so the removal can still fail there.
base::Error Dir::CanDeleteDirectory(const base::Context& ctx, const dokan::FileInfo&) {
  folder().fs().log().CDebugf(ctx, "=> Dir CanDeleteDirectory %q", name());
  base::Error err = [&]() -> base::Error {
    base::Result<std::map<std::string, libtarn::EntryInfo>> children = folder().ops().GetDirChildren(ctx, node());
    if (!children.ok()) return errToDokan(children.error());
    if (!children->empty()) return Status(dokan::STATUS_DIRECTORY_NOT_EMPTY);
    return {};
  }();
  folder().reportErr(ctx, kWrite, err);
  return err;
}

base::Error Dir::FlushFileBuffers(const base::Context& ctx, const dokan::FileInfo&) {
  return syncFolder(ctx, "Dir FlushFileBuffers");
}

void Dir::Cleanup(const base::Context& ctx, const dokan::FileInfo& fi) {
  // targetIsDir passes a FileInfo without a raw pointer, so the delete flag is logged only when
  // there is one.
  if (fi.raw() != nullptr) {
    folder().fs().log().CDebugf(ctx, "=> Dir Cleanup %q delete=%v", name(), fi.IsDeleteOnClose());
  } else {
    folder().fs().log().CDebugf(ctx, "=> Dir Cleanup %q", name());
  }
  base::Error err;
  {
    // Declared outside the condition so that, once taken, the lock is held through release() as
    // well. It is given up at the end of the block, before the error is reported.
    std::unique_lock<std::mutex> lock;
    // A folder's root has no parent and is therefore never removed here.
    if (fi.IsDeleteOnClose() && parent()) {
      lock = std::unique_lock(folder().fs().renameAndDeletionLock());
      // Read under the lock, so that a rename holding the same lock cannot change the name between
      // this line and RemoveDir.
      const std::string n = name();
      folder().log().CDebugf(ctx, "Removing (Delete) dir in cleanup %s", n);
      err = folder().ops().RemoveDir(ctx, parent(), n);
      // Cleanup returns nothing, so a failed removal is passed on through `fi` and the report
      // below.
      if (err) fi.RemovalFailed();
    }
    release(ctx);
  }
  folder().reportErr(ctx, kWrite, err);
}

std::pair<std::optional<dokan::Stat>, base::Error> Symlink::GetFileInformation(const base::Context& ctx,
                                                                               const dokan::FileInfo&) {
  Folder& f = parent_->folder();
  f.fs().logEnter(ctx, "Symlink GetFileInformation");
  // A link has no node to ask, so it is looked up by name in its parent on each request. The
  // lookup only shows whether the name still exists; the entry found is not used.
  base::Result<libtarn::NodeAndEntry> found = f.ops().Lookup(ctx, parent_->node(), name_);
  std::pair<std::optional<dokan::Stat>, base::Error> out;
  if (!found.ok()) {
    out.second = errToDokan(found.error());
  } else {
    dokan::Stat st;
    // The directory bit comes from the target's kind as found when the link was opened, and does
    // not follow later changes of the target.
    st.FileAttributes = FILE_ATTRIBUTE_REPARSE_POINT | (isTargetADirectory_ ? FILE_ATTRIBUTE_DIRECTORY : 0);
    st.ReparsePointTag = kSymlinkReparseTag;
    out.first = st;
  }
  f.reportErr(ctx, kRead, out.second);
  return out;
}

std::shared_ptr<Dir> asDir(const base::Context& ctx, const std::shared_ptr<dokan::File>& f) {
  if (auto d = std::dynamic_pointer_cast<Dir>(f)) return d;
  if (auto t = std::dynamic_pointer_cast<TLF>(f)) {
    base::Result<std::shared_ptr<Dir>> d = t->loadDir(ctx, "asDir");
    // A failed load gives null too, so the caller cannot tell it from an object that is no
    // directory.
    return d.ok() ? *d : nullptr;
  }
  return nullptr;
}

base::Result<std::string> fileInfoJSON(const libtarn::NodeMetadata& md) {
  const libtarn::BlockInfo& bi = md.BlockInfo;
  libfs::JSON refNonce = libfs::JSON::array();
  // Written as an array of numbers, one for each byte; the enum values below are written as
  // integers too.
  for (uint8_t b : bi.Context.RefNonce.bytes()) refNonce.push_back(b);
  libfs::JSON block = libfs::JSON::object();
  block["ID"] = bi.ID.String();
  block["KeyGen"] = bi.KeyGen;
  block["DataVer"] = bi.DataVer;
  block["DirectType"] = static_cast<int>(bi.DirectType);
  block["Creator"] = bi.Context.Creator.String();
  block["Writer"] = bi.Context.Writer.String();
  block["RefNonce"] = refNonce;
  block["BlockType"] = static_cast<int>(bi.Context.BlockType);
  block["EncodedSize"] = bi.EncodedSize;
  libfs::JSON out = libfs::JSON::object();
  out["LastWriterUnverified"] = md.LastWriterUnverified.String();
  out["BlockInfo"] = block;
  return libfs::PrettyJSON(out);
}

}  // namespace libdokan
