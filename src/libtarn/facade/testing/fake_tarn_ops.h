// A TARNOps for front-end tests: one in-memory tree of nodes per folder,
// keyed by the folder's canonical name, with favorites, a change notifier
// that records its observers, a count of every call and a scripted error per
// call name. The calls the front ends do not make answer empty. Safe from any
// task: one mutex guards everything, and it is never held across a callback.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "tlf/id.h"

namespace libtarn::testing {

// Answers the facade's calls from a tree of shared records, so a front end can run without an
// engine. A counted override opens with a Guard, which locks, counts the call and picks up its
// scripted error; the body then works on the records under that lock. Nodes are thin FakeNode
// wrappers, so two nodes made for one record share its data and identity. The test helpers, such
// as Add and At, reach the same records without being counted or failed. Helpers ending in Locked
// need the caller to hold the mutex, which is not recursive.
class FakeTARNOps : public TARNOps, public Notifier {
 public:
  // One file, directory or link; also its identity.
  struct Rec : NodeID {
    // The canonical name for a root. Below it, the same string as the key in the parent's
    // children, so a rename has to change both.
    std::string name;
    std::weak_ptr<Rec> parent;  // children hold their parents weakly: no cycles
    // Copied from the parent when the record is made; Rename compares it to refuse a move between
    // folders.
    FolderBranch fb;
    // Size does not follow `data` by itself: code that changes the data must set it too, since
    // Stat and Lookup return this entry as it stands.
    EntryInfo entry;
    std::string data;
    std::map<std::string, std::shared_ptr<Rec>> children;
    // Null for a root, for a removed entry, and once the parent record is gone.
    NodeIDPtr ParentID() const override { return parent.lock(); }
    // The address serves as the name of the identity, so it stays the same through a rename.
    std::string String() const override { return base::Format("%p", static_cast<const void*>(this)); }
  };
  using RecPtr = std::shared_ptr<Rec>;

  // Holds its record strongly, so an open node still reads and writes after its entry was removed.
  // Lookups wrap a record anew each time; compare GetID, not node pointers, to tell whether two
  // nodes are one file.
  class FakeNode : public Node {
   public:
    explicit FakeNode(RecPtr rec) : rec_(std::move(rec)) {}
    // Read from the record at call time, so a node got before a rename gives the new name
    // afterwards.
    std::string GetBasename() const override { return rec_->name; }
    FolderBranch GetFolderBranch() const override { return rec_->fb; }
    NodeIDPtr GetID() const override { return rec_; }
    const RecPtr& rec() const { return rec_; }

   private:
    RecPtr rec_;
  };

  // The error the next calls of `call` give, until cleared with an empty one.
  void FailCall(const std::string& call, base::Error err) {
    std::lock_guard lock(mu_);
    // Clearing leaves an empty error in the map, which Guard copies and the call then tests as no
    // error.
    fail_[call] = std::move(err);
  }
  // Failed calls are included, since Guard counts before it looks for an error.
  int Calls(const std::string& call) const {
    std::lock_guard lock(mu_);
    auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
  }
  // Makes the folder's root now, as another device would have.
  RecPtr MakeFolder(const std::string& canonical, tlf::Type type) {
    std::lock_guard lock(mu_);
    // A second call for the same name returns the existing root and ignores `type`.
    return folderLocked(canonical, type);
  }
  // Creates nothing: null means that the folder has not been made yet.
  RecPtr Root(const std::string& canonical) const {
    std::lock_guard lock(mu_);
    auto it = folders_.find(canonical);
    return it == folders_.end() ? nullptr : it->second;
  }
  // The record at a "/"-separated path below a folder's root; null if none.
  RecPtr At(const std::string& canonical, const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = folders_.find(canonical);
    if (it == folders_.end()) return nullptr;
    RecPtr r = it->second;
    size_t start = 0;
    // For "a/b" the passes look up "a" (start 0, end 1) and "b" (start 2, end 3), and start 4 ends
    // the loop. An empty path gives the root, and one trailing slash changes nothing, but "a//b"
    // looks for an entry with an empty name.
    while (r && start < path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      auto c = r->children.find(path.substr(start, end - start));
      r = c == r->children.end() ? nullptr : c->second;
      start = end + 1;
    }
    return r;
  }
  // Adds an entry below `dir`; a link with `target`, a file with `data`.
  RecPtr Add(const RecPtr& dir, const std::string& name, EntryType type, const std::string& content = "") {
    std::lock_guard lock(mu_);
    // Adding a name twice puts a new record in place of the first; a node held on the old one
    // keeps the old data.
    RecPtr r = childLocked(dir, name, type);
    // A link's target lives in SymPath and its data stays empty, so its Size is 0.
    if (type == EntryType::Sym) r->entry.SymPath = content;
    r->data = type == EntryType::Sym ? "" : content;
    r->entry.Size = r->data.size();
    return r;
  }
  std::string Data(const RecPtr& r) const {
    std::lock_guard lock(mu_);
    return r->data;
  }
  void SetFavorites(std::vector<Favorite> favs) {
    std::lock_guard lock(mu_);
    favorites_ = std::move(favs);
  }
  std::vector<Favorite> Favorites() const {
    std::lock_guard lock(mu_);
    return favorites_;
  }
  // One element per registration, in order: a folder registered twice is listed twice.
  std::vector<FolderBranch> Registered() const {
    std::lock_guard lock(mu_);
    std::vector<FolderBranch> out;
    for (const auto& [fb, obs] : observers_) out.push_back(fb);
    return out;
  }
  // The earliest registration wins when a folder has several observers. The lock is gone when the
  // caller uses the result, so the observer may call back into this fake.
  std::shared_ptr<Observer> ObserverOf(const FolderBranch& fb) const {
    std::lock_guard lock(mu_);
    for (const auto& [f, obs] : observers_) {
      if (f == fb) return obs;
    }
    return nullptr;
  }
  std::vector<FolderBranch> Synced() const {
    std::lock_guard lock(mu_);
    return synced_;
  }
  // What the status and history calls answer; set before the calls run.
  TARNStatus status;
  // One value serves every folder: FolderStatus, like the two history calls, ignores the
  // folder-branch it gets.
  FolderBranchStatus folderStatus;
  TlfWriterEdits editHistory;
  TLFUpdateHistory updateHistory;
  // Called inside Write, between reading the size and writing: lets a test
  // line two writers up.
  std::function<void()> duringWrite;
  // The root calls give the root's entry but no node, as an engine that
  // keeps no nodes (the minimal mode) does.
  bool keepsNoNodes = false;

  base::Error AddFavorite(const base::Context&, const Favorite& fav) override {
    Guard g(this, "AddFavorite");
    if (g.err) return g.err;
    // Duplicates are kept, and DeleteFavorite later removes all equal copies at once.
    favorites_.push_back(fav);
    return {};
  }
  // There is no result to carry an error, so the Guard only counts here and a scripted error has
  // no effect.
  void ClearPrivateFolderMD(const base::Context&) override { Guard g(this, "ClearPrivateFolderMD"); }
  base::Result<NodeAndEntry> CreateDir(const base::Context&, const NodePtr& dir, const std::string& name) override {
    return create("CreateDir", dir, name, EntryType::Dir, Excl::Set);
  }
  base::Result<NodeAndEntry> CreateFile(const base::Context&, const NodePtr& dir, const std::string& name,
                                        bool isExec, Excl excl) override {
    // `isExec` matters only for a new file; opening an existing one leaves its type alone.
    return create("CreateFile", dir, name, isExec ? EntryType::Exec : EntryType::File, excl);
  }
  base::Result<EntryInfo> CreateLink(const base::Context&, const NodePtr& dir, const std::string& fromName,
                                     const std::string& toPath) override {
    base::Result<NodeAndEntry> r = create("CreateLink", dir, fromName, EntryType::Sym, Excl::Set);
    if (!r.ok()) return r.error();
    // The Guard inside create has been released by now. Locking again while it lived would
    // deadlock.
    std::lock_guard lock(mu_);
    // The entry that create returned is a copy, so the target is set on the record itself and the
    // entry is read again.
    recOf(dir)->children[fromName]->entry.SymPath = toPath;
    return recOf(dir)->children[fromName]->entry;
  }
  base::Error DeleteFavorite(const base::Context&, const Favorite& fav) override {
    Guard g(this, "DeleteFavorite");
    if (g.err) return g.err;
    std::erase(favorites_, fav);
    deletedFavorites.push_back(fav);
    return {};
  }
  base::Result<FolderStatusAndSignal> FolderStatus(const base::Context&, const FolderBranch&) override {
    Guard g(this, "FolderStatus");
    if (g.err) return g.err;
    return FolderStatusAndSignal{folderStatus, {}};
  }
  void ForceFastForward(const base::Context&) override { Guard g(this, "ForceFastForward"); }
  base::Result<std::map<std::string, EntryInfo>> GetDirChildren(const base::Context&, const NodePtr& dir) override {
    Guard g(this, "GetDirChildren");
    if (g.err) return g.err;
    std::map<std::string, EntryInfo> out;
    for (const auto& [n, r] : recOf(dir)->children) out[n] = r->entry;
    return out;
  }
  base::Result<TlfWriterEdits> GetEditHistory(const base::Context&, const FolderBranch&) override {
    Guard g(this, "GetEditHistory");
    if (g.err) return g.err;
    return editHistory;
  }
  base::Result<std::vector<Favorite>> GetFavorites(const base::Context&) override {
    Guard g(this, "GetFavorites");
    if (g.err) return g.err;
    return favorites_;
  }
  base::Result<NodeMetadata> GetNodeMetadata(const base::Context&, const NodePtr& node) override {
    Guard g(this, "GetNodeMetadata");
    if (g.err) return g.err;
    NodeMetadata md;
    md.LastWriterUnverified = libob::NewNormalizedUsername("alice");
    // The encoded size is simply the plain data size; no block overhead is imitated.
    md.BlockInfo.EncodedSize = static_cast<uint32_t>(recOf(node)->data.size());
    return md;
  }
  base::Result<NodeAndEntry> GetOrCreateRootNode(const base::Context&, const TlfHandlePtr& h,
                                                 const BranchName&) override {
    Guard g(this, "GetOrCreateRootNode");
    if (g.err) return g.err;
    // The folder is made on first use, with the handle's type. The branch name is ignored, so each
    // canonical name has one root.
    RecPtr r = folderLocked(h->GetCanonicalName(), h->Type());
    return rootOf(r);
  }
  base::Result<NodeAndEntry> GetRootNode(const base::Context&, const TlfHandlePtr& h, const BranchName&) override {
    Guard g(this, "GetRootNode");
    if (g.err) return g.err;
    auto it = folders_.find(h->GetCanonicalName());
    // A folder that was never made is no error: the answer is an empty NodeAndEntry and nothing is
    // created.
    if (it == folders_.end()) return NodeAndEntry{};
    return rootOf(it->second);
  }
  base::Result<TLFCryptKeysAndID> GetTLFCryptKeys(const base::Context&, const TlfHandlePtr&) override {
    Guard g(this, "GetTLFCryptKeys");
    if (g.err) return g.err;
    return TLFCryptKeysAndID{};
  }
  base::Result<tlf::ID> GetTLFID(const base::Context&, const TlfHandlePtr& h) override {
    Guard g(this, "GetTLFID");
    if (g.err) return g.err;
    // Asking for the ID also makes the folder, so a later root call finds the same ID.
    return folderLocked(h->GetCanonicalName(), h->Type())->fb.Tlf;
  }
  base::Result<TLFUpdateHistory> GetUpdateHistory(const base::Context&, const FolderBranch&) override {
    Guard g(this, "GetUpdateHistory");
    if (g.err) return g.err;
    return updateHistory;
  }
  base::Result<NodeAndEntry> Lookup(const base::Context&, const NodePtr& dir, const std::string& name) override {
    Guard g(this, "Lookup");
    if (g.err) return g.err;
    const RecPtr& d = recOf(dir);
    auto it = d->children.find(name);
    if (it == d->children.end()) return NoSuchNameError(name);
    // A link has no node of its own.
    NodePtr node = it->second->entry.Type == EntryType::Sym ? nullptr : std::make_shared<FakeNode>(it->second);
    return NodeAndEntry{node, it->second->entry};
  }
  void PushConnectionStatusChange(const std::string&, const base::Error&) override {}
  void PushStatusChange() override {}
  base::Result<int64_t> Read(const base::Context&, const NodePtr& file, std::span<uint8_t> dest,
                             int64_t off) override {
    Guard g(this, "Read");
    if (g.err) return g.err;
    const std::string& data = recOf(file)->data;
    // An offset at or past the end reads 0 bytes and is no error. Below this line the offset is
    // less than the size, so the subtraction cannot wrap.
    if (off < 0 || static_cast<uint64_t>(off) >= data.size()) return int64_t{0};
    // With 10 bytes of data, offset 7 and room for 8, n is min(8, 3) = 3.
    const size_t n = std::min(dest.size(), data.size() - static_cast<size_t>(off));
    std::memcpy(dest.data(), data.data() + off, n);
    return static_cast<int64_t>(n);
  }
  void RefreshCachedFavorites(const base::Context&) override {}
  base::Error RemoveDir(const base::Context& ctx, const NodePtr& dir, const std::string& dirName) override {
    return remove("RemoveDir", ctx, dir, dirName);
  }
  base::Error RemoveEntry(const base::Context& ctx, const NodePtr& dir, const std::string& name) override {
    return remove("RemoveEntry", ctx, dir, name);
  }
  base::Error Rename(const base::Context&, const NodePtr& oldParent, const std::string& oldName,
                     const NodePtr& newParent, const std::string& newName) override {
    Guard g(this, "Rename");
    if (g.err) return g.err;
    const RecPtr& from = recOf(oldParent);
    const RecPtr& to = recOf(newParent);
    // Checked before either directory is touched, so a refused rename changes nothing.
    if (from->fb != to->fb) return base::NewError("rename across folders");
    auto it = from->children.find(oldName);
    if (it == from->children.end()) return NoSuchNameError(oldName);
    // Take a share before erasing, since the map may hold the last one.
    RecPtr moved = it->second;
    // Erasing must come before the insert: with the same directory and the same name, the other
    // order would remove the entry just stored.
    from->children.erase(it);
    moved->name = newName;
    moved->parent = to;
    to->children[newName] = moved;
    return {};
  }
  void RequestRekey(const base::Context&, const tlf::ID&) override { Guard g(this, "RequestRekey"); }
  void SessionChanged() override { Guard g(this, "SessionChanged"); }
  base::Error SetEx(const base::Context&, const NodePtr& file, bool ex) override {
    Guard g(this, "SetEx");
    if (g.err) return g.err;
    recOf(file)->entry.Type = ex ? EntryType::Exec : EntryType::File;
    return {};
  }
  base::Error SetMtime(const base::Context&, const NodePtr& file, std::optional<base::Time> mtime) override {
    Guard g(this, "SetMtime");
    if (g.err) return g.err;
    // Without a time the call succeeds and the old one stays.
    if (mtime) recOf(file)->entry.Mtime = mtime->UnixNano();
    return {};
  }
  // Has no Guard, so it is neither counted nor open to a scripted error.
  base::Error Shutdown(const base::Context&) override { return {}; }
  base::Result<EntryInfo> Stat(const base::Context&, const NodePtr& node) override {
    Guard g(this, "Stat");
    if (g.err) return g.err;
    return recOf(node)->entry;
  }
  // A scripted error comes with the record, as the standard facade's does.
  base::Result<TARNStatusAndSignal> Status(const base::Context&) override {
    Guard g(this, "Status");
    return {TARNStatusAndSignal{status, {}}, g.err};
  }
  base::Error SyncAll(const base::Context&, const FolderBranch& fb) override {
    Guard g(this, "SyncAll");
    if (g.err) return g.err;
    synced_.push_back(fb);
    return {};
  }
  base::Error SyncFromServerForTesting(const base::Context&, const FolderBranch&) override {
    // The temporary Guard lives to the end of the statement, so the error is taken out under the
    // lock.
    return Guard(this, "SyncFromServerForTesting").err;
  }
  void TeamNameChanged(const base::Context&, const oxbeam1::TeamID&) override {}
  base::Error Truncate(const base::Context&, const NodePtr& file, uint64_t size) override {
    Guard g(this, "Truncate");
    if (g.err) return g.err;
    Rec& r = *recOf(file);
    // Growing adds zero bytes and shrinking cuts the tail: 5 bytes truncated to 8 gain three
    // zeros.
    r.data.resize(size);
    r.entry.Size = size;
    return {};
  }
  base::Error UnstageForTesting(const base::Context&, const FolderBranch&) override {
    return Guard(this, "UnstageForTesting").err;
  }
  base::Error Write(const base::Context&, const NodePtr& file, std::span<const uint8_t> data, int64_t off) override {
    // Runs before the lock is taken, so the hook may call this fake or wait for another writer. It
    // runs even when the write is scripted to fail.
    if (duringWrite) duringWrite();
    Guard g(this, "Write");
    if (g.err) return g.err;
    if (off < 0) return base::NewError("negative offset");
    Rec& r = *recOf(file);
    const size_t end = static_cast<size_t>(off) + data.size();
    // Only ever grows the data, and fills a gap with zeros: 4 bytes at offset 6 of a 3-byte file
    // give size 10, with zeros at 3 to 5.
    if (r.data.size() < end) r.data.resize(end);
    std::memcpy(r.data.data() + off, data.data(), data.size());
    r.entry.Size = r.data.size();
    return {};
  }

  base::Error RegisterForChanges(const std::vector<FolderBranch>& fbs, std::shared_ptr<Observer> obs) override {
    Guard g(this, "RegisterForChanges");
    if (g.err) return g.err;
    for (const FolderBranch& fb : fbs) observers_.emplace_back(fb, obs);
    return {};
  }
  base::Error UnregisterFromChanges(const std::vector<FolderBranch>& fbs, std::shared_ptr<Observer> obs) override {
    Guard g(this, "UnregisterFromChanges");
    if (g.err) return g.err;
    for (const FolderBranch& fb : fbs) {
      // Both parts must match, so other observers of the folder stay. Repeated registrations of
      // the pair go together, and an unknown pair is no error.
      std::erase_if(observers_, [&](const auto& e) { return e.first == fb && e.second == obs; });
    }
    return {};
  }

  // Favorites passed to DeleteFavorite in call order, including ones that were not in the list; a
  // scripted failure adds none.
  std::vector<Favorite> deletedFavorites;

 private:
  // Counts the call, takes the lock and carries the scripted error.
  struct Guard {
    // The lock is taken in the initializer list, before the body touches the maps.
    Guard(FakeTARNOps* f, const std::string& call) : lock(f->mu_) {
      ++f->calls_[call];
      if (auto it = f->fail_.find(call); it != f->fail_.end()) err = it->second;
    }
    // Declared before `err`, so it is released last. It cannot be moved, which ties a Guard to the
    // scope that made it.
    std::lock_guard<std::mutex> lock;
    base::Error err;
  };

  // The cast is unchecked: `n` must be a non-null FakeNode. The reference points into the node and
  // is good only while the node lives.
  static const RecPtr& recOf(const NodePtr& n) { return static_cast<const FakeNode&>(*n).rec(); }

  NodeAndEntry rootOf(const RecPtr& r) const {
    // Only the two root calls come through here; Lookup and create still give nodes in this mode.
    if (keepsNoNodes) return NodeAndEntry{nullptr, r->entry};
    return NodeAndEntry{std::make_shared<FakeNode>(r), r->entry};
  }
  RecPtr folderLocked(const std::string& canonical, tlf::Type type) {
    // An unknown name gets a null slot, which the block below fills through the reference.
    RecPtr& r = folders_[canonical];
    if (!r) {
      r = std::make_shared<Rec>();
      r->name = canonical;
      r->entry.Type = EntryType::Dir;
      base::Result<tlf::ID> id = tlf::MakeRandomID(type);
      // Set before the root is handed out, because childLocked copies `fb` into each child it
      // makes.
      if (id.ok()) r->fb.Tlf = *id;
    }
    return r;
  }
  RecPtr childLocked(const RecPtr& dir, const std::string& name, EntryType type) {
    auto r = std::make_shared<Rec>();
    r->name = name;
    r->parent = dir;
    r->fb = dir->fb;
    r->entry.Type = type;
    // Replaces an entry of the same name without a check; create looks for one first.
    dir->children[name] = r;
    return r;
  }
  base::Result<NodeAndEntry> create(const char* call, const NodePtr& dir, const std::string& name, EntryType type,
                                    Excl excl) {
    Guard g(this, call);
    if (g.err) return g.err;
    const RecPtr& d = recOf(dir);
    if (auto it = d->children.find(name); it != d->children.end()) {
      // A directory is refused even without Excl::Set. Any other existing entry is then opened as
      // it is, with its data kept.
      if (excl == Excl::Set || it->second->entry.Type == EntryType::Dir) return NameExistsError(name);
      return NodeAndEntry{std::make_shared<FakeNode>(it->second), it->second->entry};
    }
    RecPtr r = childLocked(d, name, type);
    return NodeAndEntry{std::make_shared<FakeNode>(r), r->entry};
  }
  base::Error remove(const char* call, const base::Context&, const NodePtr& dir, const std::string& name) {
    Guard g(this, call);
    if (g.err) return g.err;
    const RecPtr& d = recOf(dir);
    auto it = d->children.find(name);
    if (it == d->children.end()) return NoSuchNameError(name);
    // Applies to RemoveEntry as well, so neither call drops a directory that still has children.
    if (it->second->entry.Type == EntryType::Dir && !it->second->children.empty()) {
      return DirNotEmptyError(name);
    }
    // Must come before the erase, which invalidates `it`. A node still held on the record then
    // reports no parent.
    it->second->parent.reset();
    d->children.erase(it);
    return {};
  }

  // Mutable so that const readers such as Calls can lock it.
  mutable std::mutex mu_;
  std::map<std::string, int> calls_;
  std::map<std::string, base::Error> fail_;
  std::map<std::string, RecPtr> folders_;
  std::vector<Favorite> favorites_;
  std::vector<std::pair<FolderBranch, std::shared_ptr<Observer>>> observers_;
  std::vector<FolderBranch> synced_;
};

}  // namespace libtarn::testing
