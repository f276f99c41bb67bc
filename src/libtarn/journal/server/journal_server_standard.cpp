/*
 * Keeps one on-disk journal per folder for the current user and device, in a map guarded by lock_,
 * and passes enable, pause, flush, wait and disable requests on to it. EnableExistingJournals has
 * to run first: it sets the UID and verifying key without which no journal can be enabled, then
 * opens the directories under the root. Journals it can't take over stay on disk and are listed in
 * keptAside_. Later ones come from Enable, called directly or by getTLFJournal when auto-enabling
 * is on. Two counters, changes_ and syncedChanges_, let SyncToDisk skip a sync that would cover
 * nothing new.
 */
#include "libtarn/journal/server/journal_server_standard.h"

#include <algorithm>
#include <utility>

#include "base/bounded_queue.h"
#include "base/fatal.h"
#include "base/format.h"
#include "base/task_group.h"
#include "ioutil/errors.h"
#include "ioutil/json_file.h"
#include "jsonw/value.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "libtarn/journal/server/tlf_journal_config_adapter.h"
#include "libtarn/journal/tlf/tlf_journal_contents.h"
#include "libtarn/journal/tlf/tlf_journal_info.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {

namespace {

// Upper bound on the tasks that open journal directories in parallel: 250 entries get 100 tasks, 3
// entries get 3.
constexpr size_t kMaxEnableWorkers = 100;
// Least time between two quota errors, and between two disk limit errors marked reportable. Each
// kind is timed on its own.
constexpr base::Duration kErrorThrottle = base::kMinute;

// Counts each branch change of a journal (a conversion of its revisions, a
// pruned branch) as a change to sync, then passes it on.
class countingBranchListener : public branchChangeListener {
 public:
  countingBranchListener(std::shared_ptr<std::atomic<uint64_t>> changes, std::shared_ptr<branchChangeListener> next)
      : changes_(std::move(changes)), next_(std::move(next)) {}
  void onTLFBranchChange(const tlf::ID& id, const BranchID& bid) override {
    // Counted before the next listener runs, so a SyncToDisk started from there already sees this
    // change.
    changes_->fetch_add(1, std::memory_order_acq_rel);
    if (next_) next_->onTLFBranchChange(id, bid);
  }

 private:
  // Shared with the server, so the count outlives whichever of the two goes first.
  const std::shared_ptr<std::atomic<uint64_t>> changes_;
  const std::shared_ptr<branchChangeListener> next_;
};

}  // namespace

std::string JournalKeptAsideError::Message() const {
  return base::Format("The journal %s is kept aside as it is, unflushed: %s", dir_, reason_);
}

// Members are initialized in the order the class declares them, not in the order written here.
// log_ must therefore be declared before deferLog_, dir_ before syncGroup_, and changes_ before
// onBranchChange_, as each of the latter is built from the former.
JournalServerStandard::JournalServerStandard(Config& config, std::shared_ptr<logger::Logger> log, std::string dir,
                                             ServerSet servers, std::shared_ptr<BlockCache> bcache,
                                             std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                             std::shared_ptr<BlockServer> bserv, std::shared_ptr<MDOps> mdOps,
                                             std::shared_ptr<branchChangeListener> onBranchChange,
                                             std::shared_ptr<mdFlushListener> onMDFlush)
    : config_(config),
      log_(std::move(log)),
      deferLog_(log_.CloneWithAddedDepth(1)),
      dir_(std::move(dir)),
      servers_(std::move(servers)),
      syncGroup_(dir_),
      delegateBlockCache_(std::move(bcache)),
      delegateDirtyBlockCache_(std::move(dirtyBcache)),
      delegateBlockServer_(std::move(bserv)),
      delegateMDOps_(std::move(mdOps)),
      onBranchChange_(std::make_shared<countingBranchListener>(changes_, std::move(onBranchChange))),
      onMDFlush_(std::move(onMDFlush)) {
  if (dir_.empty()) base::Fatal("journal root path string unexpectedly empty");
  // Each journal notes where it stands before a sync of the journals' files
  // and records it once the sync succeeded.
  // A sync that starts covers the records written before it.
  syncGroup_.SetHooks(
      [this] {
        // Barriers recorded after an earlier sync are covered by the one now starting. The second
        // hook sets the flag again if this round records new ones.
        unsyncedBarriers_ = false;
        // Both hooks take lock_ through journals(), so syncGroup_ must not be synced by a thread
        // that holds lock_: it would wait for itself. EnableExistingJournals, Enable and shutdown
        // all sync without it.
        for (const std::shared_ptr<tlfJournal>& j : journals()) j->noteBarrier();
      },
      [this] {
        for (const std::shared_ptr<tlfJournal>& j : journals()) {
          // A barrier recorded here comes after the sync, which therefore doesn't cover it. The
          // flag tells shutdown that one more sync is needed.
          if (j->recordBarrier()) unsyncedBarriers_ = true;
        }
      });
}

// Syncs only if a change was counted since the last successful call. With 7 changes counted and 5
// synced it syncs and raises the mark to 7; a second call then returns at the first check. A
// failed sync leaves the mark at 5, so the next call tries again.
base::Error JournalServerStandard::SyncToDisk(const base::Context&) {
  // Counted before the sync starts, so the sync covers every change counted.
  const uint64_t changes = changes_->load(std::memory_order_acquire);
  if (changes <= syncedChanges_.load(std::memory_order_acquire)) return {};
  TARN_RETURN_IF_ERROR(syncGroup_.Sync());
  uint64_t synced = syncedChanges_.load(std::memory_order_acquire);
  // The mark only ever rises. If another caller has stored 9 while this one counted 7, the loop
  // ends without a write. A failed exchange loads the current value into synced, so each round
  // compares afresh.
  while (synced < changes && !syncedChanges_.compare_exchange_weak(synced, changes, std::memory_order_acq_rel)) {
  }
  return {};
}

// Returns a copy, so that callers can work on the journals without holding lock_. The shared
// pointers keep a journal alive even if the map drops it meanwhile.
std::vector<std::shared_ptr<tlfJournal>> JournalServerStandard::journals() {
  std::vector<std::shared_ptr<tlfJournal>> out;
  std::shared_lock guard(lock_);
  for (const auto& [id, j] : tlfJournals_) out.push_back(j);
  return out;
}

base::Result<std::shared_ptr<JournalServer>> makeJournalServer(
    Config& config, std::shared_ptr<logger::Logger> log, const std::string& dir, const ServerSet& servers,
    std::shared_ptr<BlockCache> bcache, std::shared_ptr<DirtyBlockCache> dirtyBcache,
    std::shared_ptr<BlockServer> bserv, std::shared_ptr<MDOps> mdOps,
    std::shared_ptr<branchChangeListener> onBranchChange, std::shared_ptr<mdFlushListener> onMDFlush) {
  return std::shared_ptr<JournalServer>(std::make_shared<JournalServerStandard>(
      config, std::move(log), dir, servers, std::move(bcache), std::move(dirtyBcache), std::move(bserv),
      std::move(mdOps), std::move(onBranchChange), std::move(onMDFlush)));
}

std::string JournalServerStandard::rootPath() const { return dir_ + "/v1"; }
std::string JournalServerStandard::configPath() const { return rootPath() + "/config.json"; }

void JournalServerStandard::setDelegateCaches(std::shared_ptr<BlockCache> bcache,
                                              std::shared_ptr<DirtyBlockCache> dirtyBcache) {
  std::lock_guard guard(delegateCachesLock_);
  // A null argument leaves that cache as it is, so one can be replaced without the other.
  if (bcache) delegateBlockCache_ = std::move(bcache);
  if (dirtyBcache) delegateDirtyBlockCache_ = std::move(dirtyBcache);
}

std::shared_ptr<DirtyBlockCache> JournalServerStandard::delegateDirtyBlockCache() {
  // enableLocked and Disable call this with lock_ held, which is why the caches have a lock of
  // their own. The order is lock_ first, then this one; nothing may take lock_ while holding it.
  std::lock_guard guard(delegateCachesLock_);
  return delegateDirtyBlockCache_;
}

// Parses into a fresh config and stores it only at the end, so a bad file leaves serverConfig_
// unchanged. An absent or null key keeps its default, a null document gives all defaults, and a
// value that isn't a bool is an error. A missing file is an error too, which takeCurrentUserLocked
// singles out.
base::Error JournalServerStandard::readConfig() {
  jsonw::Value value;
  TARN_RETURN_IF_ERROR(ioutil::DeserializeFromJSONFile(configPath(), &value));
  journalServerConfig c;
  if (const jsonw::Object* o = value.object()) {
    for (auto [key, field] : {std::pair{"EnableAuto", &c.EnableAuto}, {"EnableAutoSetByUser", &c.EnableAutoSetByUser}}) {
      auto it = o->find(key);
      if (it == o->end() || it->second.IsNull()) continue;
      const bool* b = it->second.get<bool>();
      if (b == nullptr) return base::NewError(base::Format("Invalid %s in %s", key, configPath()));
      *field = *b;
    }
  } else if (!value.IsNull()) {
    return base::NewError(base::Format("Invalid journal server config %s", configPath()));
  }
  serverConfig_ = c;
  return {};
}

// Reads serverConfig_ without locking, so the caller must hold lock_.
base::Error JournalServerStandard::writeConfig() {
  jsonw::Value value = jsonw::Value::NewObject();
  (*value.object())["EnableAuto"] = jsonw::Value(serverConfig_.EnableAuto);
  (*value.object())["EnableAutoSetByUser"] = jsonw::Value(serverConfig_.EnableAutoSetByUser);
  return ioutil::SerializeToJSONFile(value, configPath());
}

std::string JournalServerStandard::tlfJournalPathLocked(const tlf::ID& id) const {
  if (currentVerifyingKey_.IsNil()) base::Fatal("currentVerifyingKey is zero");
  // A device key's KID has 70 characters; a shorter one names a shorter
  // directory.
  const std::string kid = currentVerifyingKey_.KID().String();
  const std::string folder = id.String();
  // A 70-character KID and a folder ID of 16 characters or more give a name of 36 + 1 + 16 = 53
  // characters. As both parts are cut, the name alone doesn't identify the journal;
  // enableExistingJournal goes by the UID, key and folder ID in the info file and then checks that
  // they lead back to this path.
  return rootPath() + "/" + base::Format("%s-%s", kid.substr(0, 36), folder.substr(0, 16));
}

// Returns the folder's journal, making one first if auto-enabling is on. Callers must cope with
// null: it is returned when auto-enabling is off and when Enable fails, which is only logged. A
// team folder that has no journal yet needs the handle, since Enable fails without it. Must not be
// called with lock_ held.
std::shared_ptr<tlfJournal> JournalServerStandard::getTLFJournal(const tlf::ID& id, const TlfHandle* handle) {
  bool enableAuto = false;
  bool setByUser = false;
  auto lookup = [&]() -> std::shared_ptr<tlfJournal> {
    std::shared_lock guard(lock_);
    enableAuto = serverConfig_.autoEnabled();
    setByUser = serverConfig_.reportedSetByUser();
    auto it = tlfJournals_.find(id);
    return it == tlfJournals_.end() ? nullptr : it->second;
  };
  if (std::shared_ptr<tlfJournal> j = lookup()) return j;
  if (!enableAuto) return nullptr;
  const base::Context ctx = base::Context::Background();
  log_->CDebugf(ctx, "Enabling a new journal for %s (enableAuto=%t, set by user=%t)", id, enableAuto, setByUser);
  // Enable takes shared ownership, whereas the caller only lends a pointer, so the handle is
  // copied.
  std::shared_ptr<const TlfHandle> shared = handle ? std::make_shared<const TlfHandle>(*handle) : nullptr;
  if (base::Error err = Enable(ctx, id, shared, TLFJournalBackgroundWorkEnabled)) {
    log_->CWarningf(ctx, "Couldn't enable journal for %s: %+v", id, err);
    return nullptr;
  }
  // Enable returns no journal, hence the second lookup. If two threads both missed at first, the
  // later Enable finds the journal of the earlier one in the map, and both get the same one.
  return lookup();
}

bool JournalServerStandard::hasTLFJournal(const tlf::ID& id) {
  std::shared_lock guard(lock_);
  return tlfJournals_.contains(id);
}

// Decides for one entry under the root whether its journal is opened or kept aside. It runs in
// several tasks at once while the thread that started them holds lock_, so it must neither take
// lock_ nor change the server's members; what it finds goes back by value. A plain file yields
// neither a journal nor a record.
JournalServerStandard::existingJournal JournalServerStandard::enableExistingJournal(
    const base::Context& ctx, const ioutil::FileInfo& entry, TLFJournalBackgroundWorkStatus bws) {
  if (!entry.IsDir()) {
    log_->CDebugf(ctx, "Skipping file %q", entry.name);
    return {};
  }
  const std::string dir = rootPath() + "/" + entry.name;
  // Read first, because the checks below compare its UID, key and folder ID with what this server
  // expects.
  base::Result<tlfJournalInfo> info = readTLFJournalInfoFile(dir);
  if (!info.ok()) {
    log_->CDebugf(ctx, "Skipping non-TLF dir %q: %+v", entry.name, info.error());
    return {nullptr, keepAside(ctx, dir, base::Format("its info file cannot be read: %v", info.error()))};
  }
  if (info->UID != currentUID_) {
    log_->CDebugf(ctx, "Skipping dir %q due to mismatched UID %s", entry.name, info->UID);
    return {nullptr, keepAside(ctx, dir, base::Format("it was written by user %s", info->UID))};
  }
  if (info->VerifyingKey != currentVerifyingKey_) {
    log_->CDebugf(ctx, "Skipping dir %q due to mismatched key %s", entry.name, info->VerifyingKey);
    return {nullptr, keepAside(ctx, dir, base::Format("it was written by device %s", info->VerifyingKey))};
  }
  // A directory copied under another name still holds the info of the same folder. Without this
  // check it would open as a second journal and compete for the folder's one slot in the map.
  if (const std::string expected = tlfJournalPathLocked(info->TlfID); dir != expected) {
    log_->CDebugf(ctx, "Skipping misnamed dir %q; expected %q", dir, expected);
    return {nullptr, keepAside(ctx, dir, base::Format("it should be named %q", expected))};
  }
  // Settled before the journal is opened, since opening with background work enabled could start
  // sending it to these servers.
  base::Result<std::string> otherServers = otherServersLocked(dir);
  if (!otherServers.ok()) return {nullptr, keepAside(ctx, dir, otherServers.error().Message())};
  if (!otherServers->empty()) return {nullptr, keepAside(ctx, dir, *otherServers)};
  // The last argument lets an existing journal open despite outstanding dirty ops or blocks, which
  // then cause only a warning. Enable passes false and gets the error.
  base::Result<std::shared_ptr<tlfJournal>> j = enableLocked(ctx, info->TlfID, info->ChargedTo, bws, true);
  if (!j.ok()) {
    log_->CWarningf(ctx, "Error when enabling existing journal for %s: %+v", info->TlfID, j.error());
    return {nullptr, keepAside(ctx, dir, base::Format("it could not be opened: %v", j.error()))};
  }
  return {*j, std::nullopt};
}

// An empty string means the journal belongs to these servers. A non-empty one is the reason to
// keep it aside, and an error means its servers file couldn't be read, which the caller treats the
// same way.
base::Result<std::string> JournalServerStandard::otherServersLocked(const std::string& dir) const {
  TARN_ASSIGN_OR_RETURN(std::optional<ServerSet> recorded, readTLFJournalServersFile(dir));
  if (!recorded) {
    return std::string(
        "it names no servers, as it comes from a program that did not record them; it is flushed once these "
        "servers open its folder");
  }
  if (recorded->sameServers(servers_)) return std::string();
  return base::Format("it was written for other servers (%s), not these (%s)", *recorded, servers_);
}

std::optional<KeptAsideJournal> JournalServerStandard::keepAside(const base::Context& ctx, const std::string& dir,
                                                                 const std::string& why) const {
  // -1 stands for an unknown size. It remains if the contents can't be read, and the journal is
  // then still listed, as it may hold data. Only a journal known to be empty is left out.
  KeptAsideJournal kept{.Dir = dir, .Reason = why, .StoredBytes = -1, .UnflushedBytes = -1};
  base::Result<tlfJournalContents> contents = readTLFJournalContents(config_.Codec(), dir);
  if (contents.ok()) {
    if (!contents->holdsEntries) {
      log_->CDebugf(ctx, "Leaving the empty journal %q aside: %s", dir, why);
      return std::nullopt;
    }
    kept.StoredBytes = contents->storedBytes;
    kept.UnflushedBytes = contents->unflushedBytes;
  } else {
    kept.Reason += base::Format("; what it holds cannot be read: %v", contents.error());
  }
  log_->CWarningf(ctx, "Keeping the journal %q aside as it is, unflushed (%d bytes): %s", dir, kept.UnflushedBytes,
                  kept.Reason);
  return kept;
}

// The identity is assigned after all checks, so a failure leaves it as it was. A second call
// without a shutdown between them fails, because the UID is already set.
base::Error JournalServerStandard::takeCurrentUserLocked(const oxbeam1::UID& uid,
                                                         const tarncrypto::VerifyingKey& key) {
  if (base::Error err = readConfig()) {
    if (!ioutil::IsNotExist(err)) return err;
    // The first start under this root has no config file, so one is written with the present
    // settings. Other read errors stop the enabling rather than overwrite the file.
    TARN_RETURN_IF_ERROR(writeConfig());
  }
  if (!currentUID_.IsNil()) {
    return base::NewError(base::Format("Trying to set current UID from %s to %s", currentUID_, uid));
  }
  if (!currentVerifyingKey_.IsNil()) {
    return base::NewError(
        base::Format("Trying to set current verifying key from %s to %s", currentVerifyingKey_, key));
  }
  if (uid.IsNil()) return base::NewError("Current UID is empty");
  if (key.IsNil()) return base::NewError("Current verifying key is empty");
  currentUID_ = uid;
  currentVerifyingKey_ = key;
  return {};
}

// Opens the root's entries in parallel and returns the finds in no fixed order. A missing or empty
// root gives an empty list, not an error. The caller holds lock_ exclusively until all tasks are
// done, so the map and the identity stay fixed while the tasks read them.
base::Result<std::vector<JournalServerStandard::existingJournal>> JournalServerStandard::openExistingJournals(
    const base::Context& ctx, TLFJournalBackgroundWorkStatus bws) {
  std::vector<existingJournal> results;
  base::Result<std::vector<ioutil::FileInfo>> entries = ioutil::ReadDir(rootPath());
  if (!entries.ok()) {
    if (ioutil::IsNotExist(entries.error())) return results;
    return entries.error();
  }
  if (entries->empty()) return results;
  // Has room for every entry, so the sends below needn't wait for a task to take one.
  base::BoundedQueue<ioutil::FileInfo> todo(entries->size());
  std::mutex resultsLock;
  base::TaskGroup group(ctx);
  const size_t workers = std::min(entries->size(), kMaxEnableWorkers);
  for (size_t i = 0; i < workers; ++i) {
    group.Go([&](const base::Context& groupCtx) -> base::Error {
      for (;;) {
        base::Result<ioutil::FileInfo> entry = todo.Receive(groupCtx);
        // The end of the closed queue is the normal way out of the loop. Other errors, such as a
        // cancelled context, end the task as failed.
        if (!entry.ok()) return entry.error() == base::EndOfStream() ? base::Error() : entry.error();
        existingJournal found = enableExistingJournal(groupCtx, *entry, bws);
        if (found.journal || found.keptAside) {
          // lock_ can't guard the results, as the thread waiting for these tasks holds it.
          std::lock_guard resultsGuard(resultsLock);
          results.push_back(std::move(found));
        }
      }
    });
  }
  for (ioutil::FileInfo& entry : *entries) (void)todo.Send(ctx, std::move(entry));
  // Without the close, tasks that ran out of entries would wait for more and group.Wait would not
  // return.
  todo.Close();
  TARN_RETURN_IF_ERROR(group.Wait());
  log_->CDebugf(ctx, "Done enabling journals");
  return results;
}

bool JournalServerStandard::adoptExistingLocked(std::vector<existingJournal> found,
                                                std::vector<std::shared_ptr<tlfJournal>>& opened) {
  bool repaired = false;
  for (existingJournal& one : found) {
    if (one.journal) {
      repaired = repaired || one.journal->repairedAtOpen();
      opened.push_back(one.journal);
      // std::move is only a cast, so tlfID() still reads a valid pointer. It is emptied by the
      // assignment itself, after the map slot was found.
      tlfJournals_[one.journal->tlfID()] = std::move(one.journal);
    }
    if (one.keptAside) keptAside_.push_back(std::move(*one.keptAside));
  }
  return repaired;
}

base::Error JournalServerStandard::EnableExistingJournals(const base::Context& ctx, const oxbeam1::UID& uid,
                                                          const tarncrypto::VerifyingKey& key,
                                                          TLFJournalBackgroundWorkStatus bws) {
  log_->CDebugf(ctx, "Enabling existing journals (%s)", String(bws));
  std::unique_lock guard(lock_);
  bool repaired = false;
  std::vector<std::shared_ptr<tlfJournal>> opened;
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(takeCurrentUserLocked(uid, key));
    base::Result<std::vector<existingJournal>> found = openExistingJournals(ctx, bws);
    if (!found.ok()) {
      // Resets the UID and key just taken, so that a later call can try again instead of failing
      // because they are set. If takeCurrentUserLocked itself fails, this isn't reached, and
      // journals of a user already set stay open.
      shutdownExistingJournalsLocked(ctx, guard);
      return found.error();
    }
    repaired = adoptExistingLocked(std::move(found).value(), opened);
    return {};
  }();
  // Copied while lock_ is held, because the reports below run without it and keptAside_ may change
  // by then.
  const std::vector<KeptAsideJournal> kept = err ? std::vector<KeptAsideJournal>() : keptAside_;
  guard.unlock();
  if (err) deferLog_->CDebugf(ctx, "Error when enabling existing journals: %+v", err);
  // What a repair after a power loss wrote lasts before anything builds on it.
  if (!err && repaired) {
    if (base::Error synced = syncGroup_.Sync()) log_->CWarningf(ctx, "Couldn't sync the repaired journals: %+v", synced);
  }
  for (const std::shared_ptr<tlfJournal>& j : opened) j->reportRepair(ctx);
  reportKeptAside(ctx, kept);
  return err;
}

// Re-enables the journal in the map or makes a new one, but leaves storing a new one to the
// callers. Since it doesn't change the map, the tasks of openExistingJournals can run it side by
// side; they rely on the lock their starter holds.
base::Result<std::shared_ptr<tlfJournal>> JournalServerStandard::enableLocked(const base::Context& ctx,
                                                                              const tlf::ID& id,
                                                                              const oxbeam1::UserOrTeamID& chargedTo,
                                                                              TLFJournalBackgroundWorkStatus bws,
                                                                              bool allowEnableIfDirty) {
  log_->CDebugf(ctx, "Enabling journal for %s (%s)", id, String(bws));
  base::Result<std::shared_ptr<tlfJournal>> result = [&]() -> base::Result<std::shared_ptr<tlfJournal>> {
    if (currentUID_.IsNil()) return base::NewError("Current UID is empty");
    if (currentVerifyingKey_.IsNil()) return base::NewError("Current verifying key is empty");
    if (auto it = tlfJournals_.find(id); it != tlfJournals_.end()) {
      // Disable leaves its journal in the map, so this is how it comes back. chargedTo and bws
      // aren't used on this path.
      TARN_RETURN_IF_ERROR(it->second->enable());
      return it->second;
    }
    base::Error dirtyErr;
    // The count covers all folders, so an open op in one folder also stops a new journal for
    // another. Dirty blocks are looked up for this folder alone.
    if (dirtyOps_ > 0) {
      dirtyErr = base::NewError(base::Format("Can't enable journal for %s while there are outstanding dirty ops", id));
    } else if (std::shared_ptr<DirtyBlockCache> dirty = delegateDirtyBlockCache(); dirty && dirty->IsAnyDirty(id)) {
      dirtyErr = base::NewError(
          base::Format("Can't enable journal for %s while there are any dirty blocks outstanding", id));
    }
    if (dirtyErr) {
      if (!allowEnableIfDirty) return dirtyErr;
      log_->CWarningf(ctx, "Got ignorable error on journal enable, and proceeding anyway: %+v", dirtyErr);
    }
    // Every journal's bytes are counted against the disk's room.
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DiskLimiter> limiter, CheckedDiskLimiter(config_));
    const std::string dir = tlfJournalPathLocked(id);
    TARN_ASSIGN_OR_RETURN(std::unique_ptr<tlfJournal> j,
                          makeTLFJournal(ctx, currentUID_, currentVerifyingKey_, dir, id, chargedTo, servers_,
                                         std::make_shared<tlfJournalConfigAdapter>(config_),
                                         delegateBlockServer_, bws, nullptr, onBranchChange_, onMDFlush_,
                                         std::move(limiter)));
    return std::shared_ptr<tlfJournal>(std::move(j));
  }();
  if (!result.ok()) deferLog_->CDebugf(ctx, "Error when enabling journal for %s: %+v", id, result.error());
  return result;
}

// Charges the journal to the current user, or for a team folder to its first resolved writer. If
// that is a subteam, the team at its root is charged instead.
base::Error JournalServerStandard::Enable(const base::Context& ctx, const tlf::ID& id,
                                          std::shared_ptr<const TlfHandle> handle,
                                          TLFJournalBackgroundWorkStatus bws) {
  std::unique_lock guard(lock_);
  oxbeam1::UserOrTeamID chargedTo = currentUID_.AsUserOrTeam();
  if (id.Type() == tlf::Type::SingleTeam) {
    if (!handle) return base::NewError(base::Format("No handle given for team folder %s", id));
    chargedTo = handle->FirstResolvedWriter();
    if (chargedTo.IsSubteam()) {
      // Runs with lock_ held exclusively, so it must not lead back into this server.
      TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID root,
                            config_.VEVUV()->GetTeamRootID(ctx, oxbeam1::TeamID(chargedTo.String())));
      chargedTo = root.AsUserOrTeam();
    }
  }
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<tlfJournal> j, enableLocked(ctx, id, chargedTo, bws, false));
  // One kept aside for naming no servers is now these servers'.
  std::erase_if(keptAside_, [&j](const KeptAsideJournal& k) { return k.Dir == j->dir(); });
  tlfJournals_[id] = j;
  guard.unlock();
  if (j->repairedAtOpen()) {
    if (base::Error synced = syncGroup_.Sync()) log_->CWarningf(ctx, "Couldn't sync the repaired journal: %+v", synced);
  }
  j->reportRepair(ctx);
  return {};
}

base::Error JournalServerStandard::EnableAuto(const base::Context& ctx) {
  std::unique_lock guard(lock_);
  // If the flag is already set, nothing is written, and EnableAutoSetByUser keeps its value.
  if (serverConfig_.EnableAuto) return {};
  log_->CDebugf(ctx, "Enabling auto-journaling");
  serverConfig_.EnableAuto = true;
  serverConfig_.EnableAutoSetByUser = true;
  return writeConfig();
}

base::Error JournalServerStandard::DisableAuto(const base::Context& ctx) {
  std::unique_lock guard(lock_);
  // Auto-enabling that is off without a recorded choice of the user doesn't return here: the
  // choice still has to be written.
  if (!serverConfig_.autoEnabled() && serverConfig_.EnableAutoSetByUser) return {};
  log_->CDebugf(ctx, "Disabling auto-journaling");
  serverConfig_.EnableAuto = false;
  serverConfig_.EnableAutoSetByUser = true;
  return writeConfig();
}

void JournalServerStandard::dirtyOpStart(const tlf::ID&) {
  std::unique_lock guard(lock_);
  // While the count is above 0, Enable makes no new journal, Disable fails and
  // shutdownExistingJournals waits. Each start needs its dirtyOpEnd, or that wait doesn't end.
  ++dirtyOps_;
}

void JournalServerStandard::dirtyOpEnd(const tlf::ID&) {
  std::unique_lock guard(lock_);
  if (dirtyOps_ == 0) base::Fatal("Trying to end a dirty op when count is 0");
  // Going from 2 to 1 wakes nobody; going from 1 to 0 lets a waiting shutdown continue.
  if (--dirtyOps_ == 0) dirtyOpsDone_.notify_all();
}

base::Error JournalServerStandard::dropBlocksOfFailedRevision(const base::Context& ctx, const tlf::ID& id,
                                                             const BranchID& bid, tarnmd::Revision rev,
                                                             const std::vector<tarnblock::ID>& ids) {
  // Only a journal that exists holds blocks: none is made for this.
  std::shared_ptr<tlfJournal> j;
  {
    // The lock covers just the lookup. The shared pointer keeps the journal alive for the call
    // below.
    std::shared_lock guard(lock_);
    auto it = tlfJournals_.find(id);
    if (it == tlfJournals_.end()) return {};
    j = it->second;
  }
  base::Error err = j->dropBlocksOfFailedRevision(ctx, bid, rev, ids);
  // Also done after an error, since a drop that failed part way may have changed the journal.
  noteChange();
  // A disabled journal holds no blocks.
  if (base::causeIs<errTLFJournalDisabled>(err)) return {};
  return err;
}

base::Error JournalServerStandard::PauseBackgroundWork(const base::Context& ctx, const tlf::ID& id,
                                                      std::shared_ptr<const TlfHandle> handle) {
  log_->CDebugf(ctx, "Signaling pause for %s", id);
  bool enableAuto = false;
  std::shared_ptr<tlfJournal> j;
  {
    std::shared_lock guard(lock_);
    enableAuto = serverConfig_.autoEnabled();
    // Looked up directly, as getTLFJournal would make a missing journal with its background work
    // already enabled.
    if (auto it = tlfJournals_.find(id); it != tlfJournals_.end()) j = it->second;
  }
  if (j) {
    j->pauseBackgroundWork();
    return {};
  }
  // A pause that found no journal paused nothing, and the folder's next
  // write made one that flushed at once. Made paused, nothing of it flushes
  // before the resume.
  if (!enableAuto) return base::NewError(base::Format("Journal not enabled for %s", id));
  log_->CDebugf(ctx, "Enabling a new journal for %s, paused", id);
  return Enable(ctx, id, std::move(handle), TLFJournalBackgroundWorkPaused);
}

void JournalServerStandard::ResumeBackgroundWork(const base::Context& ctx, const tlf::ID& id) {
  log_->CDebugf(ctx, "Signaling resume for %s", id);
  // With auto-enabling on, a folder without a journal gets one here. With no handle to pass on,
  // that fails for a team folder, and the signal is dropped.
  if (std::shared_ptr<tlfJournal> j = getTLFJournal(id, nullptr)) {
    j->resumeBackgroundWork();
    return;
  }
  log_->CDebugf(ctx, "Could not find journal for %s; dropping resume signal", id);
}

void JournalServerStandard::StopBackgroundWork(const base::Context& ctx, const tlf::ID& id) {
  log_->CDebugf(ctx, "Stopping background work for %s", id);
  if (std::shared_ptr<tlfJournal> j = getTLFJournal(id, nullptr)) j->stopBackgroundWork();
}

base::Error JournalServerStandard::Flush(const base::Context& ctx, const tlf::ID& id) {
  log_->CDebugf(ctx, "Flushing journal for %s", id);
  // Having no journal counts as success, as there is nothing to flush.
  if (std::shared_ptr<tlfJournal> j = getTLFJournal(id, nullptr)) return j->flush(ctx);
  log_->CDebugf(ctx, "Journal not enabled for %s", id);
  return {};
}

base::Error JournalServerStandard::Wait(const base::Context& ctx, const tlf::ID& id) {
  log_->CDebugf(ctx, "Waiting on journal for %s", id);
  if (std::shared_ptr<tlfJournal> j = getTLFJournal(id, nullptr)) return j->wait(ctx);
  log_->CDebugf(ctx, "Journal not enabled for %s", id);
  return {};
}

// The result is false if the folder has no journal or if disable() reports that it wasn't enabled.
// Outstanding dirty ops or blocks are an error, not something to wait for.
base::Result<bool> JournalServerStandard::Disable(const base::Context& ctx, const tlf::ID& id) {
  log_->CDebugf(ctx, "Disabling journal for %s", id);
  base::Result<bool> result = [&]() -> base::Result<bool> {
    // Held until disable() returns. dirtyOpStart needs the same lock, so no op can begin between
    // the check and the switch.
    std::unique_lock guard(lock_);
    auto it = tlfJournals_.find(id);
    if (it == tlfJournals_.end()) return false;
    if (dirtyOps_ > 0) {
      return base::NewError(base::Format("Can't disable journal for %s while there are outstanding dirty ops", id));
    }
    if (std::shared_ptr<DirtyBlockCache> dirty = delegateDirtyBlockCache(); dirty && dirty->IsAnyDirty(id)) {
      return base::NewError(
          base::Format("Can't disable journal for %s while there are any dirty blocks outstanding", id));
    }
    TARN_ASSIGN_OR_RETURN(bool wasEnabled, it->second->disable());
    if (wasEnabled) log_->CDebugf(ctx, "Disabled journal for %s", id);
    return wasEnabled;
  }();
  if (!result.ok()) deferLog_->CDebugf(ctx, "Error when disabling journal for %s: %+v", id, result.error());
  return result;
}

base::Error JournalServerStandard::maybeReturnOverQuotaError(int64_t usedQuotaBytes, int64_t quotaBytes) {
  // Usage equal to the quota is within it: 100 of 100 bytes gives no error, 101 of 100 does.
  if (usedQuotaBytes <= quotaBytes) return {};
  std::lock_guard guard(lastQuotaErrorLock_);
  const base::Time now = config_.Clock()->Now();
  // After an error at 0 s, a call at 59 s returns none and one at 60 s returns the next.
  if (now - lastQuotaError_ < kErrorThrottle) return {};
  lastQuotaError_ = now;
  return tarnblock::BServerErrorOverQuota("", usedQuotaBytes, quotaBytes, false);
}

base::Error JournalServerStandard::maybeMakeDiskLimitErrorReportable(const base::Error& err) {
  std::lock_guard guard(lastDiskLimitErrorLock_);
  const base::Time now = config_.Clock()->Now();
  // Unlike the quota check, a throttled call still returns its error; only the reportable mark is
  // left off.
  if (now - lastDiskLimitError_ < kErrorThrottle) return err;
  const ErrDiskLimitTimeout* timeout = base::errorAs<ErrDiskLimitTimeout>(err);
  if (timeout == nullptr) return err;
  // Set only once a disk limit timeout was found, so other errors don't use up the minute.
  lastDiskLimitError_ = now;
  ErrDiskLimitTimeout reportable = *timeout;
  reportable.markReportable();
  return base::Wrap(base::Error(std::move(reportable)));
}

void JournalServerStandard::reportKeptAside(const base::Context& ctx,
                                            const std::vector<KeptAsideJournal>& keptAside) const {
  std::shared_ptr<Reporter> reporter = config_.Reporter();
  // Without a reporter, the warnings logged by keepAside are the only notice.
  if (!reporter) return;
  for (const KeptAsideJournal& kept : keptAside) {
    reporter->ReportErr(ctx, "", tlf::Type::Private, ErrorModeType::WriteMode,
                        JournalKeptAsideError(kept.Dir, kept.Reason));
  }
}

// The lock passed in must hold lock_, and holds it again on return. The wait gives it up in
// between, so a caller can't assume that the map is as it was before.
void JournalServerStandard::shutdownExistingJournalsLocked(const base::Context& ctx,
                                                           std::unique_lock<std::shared_mutex>& lock) {
  while (dirtyOps_ > 0) {
    log_->CDebugf(ctx, "Waiting for %d dirty ops before shutting down existing journals...", dirtyOps_);
    // Releasing the lock lets dirtyOpEnd in to lower the count. The loop tests it again, since
    // wakeups can be spurious and a new op may have started.
    dirtyOpsDone_.wait(lock);
  }
  log_->CDebugf(ctx, "Shutting down existing journals");
  for (auto& [id, j] : tlfJournals_) j->shutdown(ctx);
  tlfJournals_.clear();
  keptAside_.clear();
  // With both values nil again, EnableExistingJournals can be called for another user or device.
  currentUID_ = oxbeam1::UID();
  currentVerifyingKey_ = tarncrypto::VerifyingKey();
}

void JournalServerStandard::shutdownExistingJournals(const base::Context& ctx) {
  std::unique_lock guard(lock_);
  shutdownExistingJournalsLocked(ctx, guard);
}

void ShutdownExistingJournals(const base::Context& ctx, JournalServer& server) {
  // Another kind of JournalServer makes the cast null, and the call does nothing.
  if (auto* standard = dynamic_cast<JournalServerStandard*>(&server)) standard->shutdownExistingJournals(ctx);
}

void JournalServerStandard::shutdown(const base::Context& ctx) {
  log_->CDebugf(ctx, "Shutting down journal");
  // What the journals hold outlives the program; after a clean end it
  // outlives a power loss too, and so do the barriers recorded for it, so
  // that the next start finds nothing past them to read back.
  // Nothing changes the journals once their background work stopped.
  for (const std::shared_ptr<tlfJournal>& j : journals()) j->stopBackgroundWork();
  if (base::Error err = syncGroup_.Sync()) {
    log_->CWarningf(ctx, "Couldn't sync the journals to disk: %+v", err);
  } else {
    for (const std::shared_ptr<tlfJournal>& j : journals()) {
      // Recorded only after a successful sync, so that a clean stop isn't noted for data that may
      // not have reached the disk. The record itself comes too late for that sync, hence the flag.
      if (j->recordCleanStop()) unsyncedBarriers_ = true;
    }
    if (unsyncedBarriers_) {
      if (base::Error again = syncGroup_.SyncAlways()) {
        log_->CWarningf(ctx, "Couldn't sync the journals to disk: %+v", again);
      }
    }
  }
  // Taken only now, because the syncs above run hooks that need lock_. Unlike
  // shutdownExistingJournals, this doesn't wait for dirty ops, and it leaves the map and the
  // identity in place.
  std::unique_lock guard(lock_);
  for (auto& [id, j] : tlfJournals_) j->shutdown(ctx);
}

}  // namespace libtarn
