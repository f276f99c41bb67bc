/*
 * Makes the special files of the drive, which show state when read or start an action when
 * written, and enters their openers by name in the tables of FSParts. An opener runs when its name
 * is opened and, for nearly all names, makes a new node. Read nodes produce their content afresh
 * for each stat and each read. Write nodes pass through controlFile, which finds the folder
 * branch, runs the action, reports the error and maps it for Dokan. Optional abilities come as
 * functions in special(), tested before use where they may be empty. The callbacks hold the FS by
 * reference, so it has to outlive the nodes.
 */
#include "libdokan/special_files.h"

#include <algorithm>

#include "base/format.h"
#include "libdokan/convert.h"
#include "libdokan/folder.h"
#include "libdokan/fs.h"
#include "libdokan/placeholders.h"
#include "libfs/control_actions.h"
#include "libfs/encoded_files.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/journal/journal_server.h"
#include "platform/dokan1/dokan.h"

namespace libdokan {
namespace {

constexpr auto kWrite = libtarn::ErrorModeType::WriteMode;
constexpr char kProfilesName[] = ".tarn_profiles";

// Carries no status of its own, just text such as "Rekeying is not available on this drive".
base::Error NotAvailable(const char* what) {
  return base::NewError(base::Format("%s is not available on this drive", what));
}

// The false says that the opened node is not a directory.
std::optional<OpenResult> File(std::shared_ptr<dokan::File> f) { return OpenResult{std::move(f), false, {}}; }

// A default-made branch stands for a folder that is not loaded.
bool HasBranch(const libtarn::FolderBranch& fb) { return !(fb == libtarn::FolderBranch{}); }

// One control file: the common frame of every write around its action.
class controlFile : public specialWriteFile {
 public:
  // Gets the bytes and the folder branch (zero for a root file); gives the
  // count taken and the error.
  using Action = std::function<std::pair<int, base::Error>(const base::Context&, const libtarn::FolderBranch&,
                                                           std::span<const uint8_t>)>;
  // Gives the branch of a folder that is not loaded, for an action that must
  // not pass over it.
  using Loader = std::function<base::Result<libtarn::FolderBranch>(const base::Context&)>;

  // `folder` is null for a root file, which reports through the file system
  // and needs no folder branch.
  controlFile(FS& fs, std::shared_ptr<Folder> folder, std::string entry, Action action, bool countOnError = false,
              Loader load = nullptr)
      : fs_(fs), folder_(std::move(folder)), entry_(std::move(entry)), action_(std::move(action)),
        countOnError_(countOnError), load_(std::move(load)) {}

  // The offset is ignored and nothing is stored: each write call with bytes is a trigger of its
  // own, so a program that splits its output into two writes runs the action twice.
  std::pair<int, base::Error> WriteFile(const base::Context& ctx, const dokan::FileInfo&,
                                        std::span<const uint8_t> bytes, int64_t) override {
    fs_.logEnter(ctx, entry_);
    auto [n, err] = write(ctx, bytes);
    // The report gets the error as the action gave it, before errToDokan can replace it with a
    // bare status. It is called after a success too, with an empty error.
    if (folder_) {
      folder_->reportErr(ctx, kWrite, err);
    } else {
      fs_.reportErr(ctx, kWrite, err);
    }
    return {n, errToDokan(err)};
  }

 private:
  // Settles the branch first, then runs the action. The count returned is the action's own on
  // success; on an error from the action it is zero, or the full size if countOnError_ is set.
  std::pair<int, base::Error> write(const base::Context& ctx, std::span<const uint8_t> bytes) {
    const int n = static_cast<int>(bytes.size());
    libtarn::FolderBranch fb;
    if (folder_) {
      fb = folder_->getFolderBranch();
      // Opened without being loaded, or forgotten since: nothing to act on,
      // unless the action loads it.
      if (!HasBranch(fb) && !bytes.empty() && load_) {
        // Reached only by a write that has bytes, so that an empty write never loads a folder.
        base::Result<libtarn::FolderBranch> loaded = load_(ctx);
        // A failed load reports zero bytes whatever countOnError_ says, since the action has not
        // run.
        if (!loaded.ok()) return {0, loaded.error()};
        fb = *loaded;
      }
      // With no folder to act on, the write counts as done: 3 bytes written to the rekey file of a
      // folder that is not loaded give a count of 3 and no error, and the action is not called.
      if (!HasBranch(fb)) return {n, {}};
    }
    // For a root file fb is still the zero branch here.
    auto [taken, err] = action_(ctx, fb, bytes);
    if (err) return {countOnError_ ? n : 0, err};
    return {taken, {}};
  }

  FS& fs_;
  // Keeps the folder alive as long as the file is. Some actions and the loader hold only a raw
  // pointer to the folder and depend on this member.
  const std::shared_ptr<Folder> folder_;
  const std::string entry_;
  const Action action_;
  const bool countOnError_;
  // Empty for every file but the one that pauses a folder's journal work.
  const Loader load_;
};

// An action that takes every byte it is given; no bytes do nothing.
controlFile::Action Whole(std::function<base::Error(const base::Context&, const libtarn::FolderBranch&)> act) {
  // The wrapped function learns only that a write happened, not what was written: any content,
  // even a single byte, has the same effect.
  return [act = std::move(act)](const base::Context& ctx, const libtarn::FolderBranch& fb,
                                std::span<const uint8_t> bytes) -> std::pair<int, base::Error> {
    if (bytes.empty()) return {0, {}};
    if (base::Error err = act(ctx, fb)) return {0, err};
    return {static_cast<int>(bytes.size()), {}};
  };
}

// The branch of a folder that is not loaded, made as a first write makes it.
base::Result<libtarn::FolderBranch> LoadFolder(const base::Context& ctx, Folder& f) {
  // Each step needs the one before: the handle names the folder, the root node is fetched or
  // created for the handle, and the node knows its branch. The first error ends the chain and goes
  // to the caller.
  TARN_ASSIGN_OR_RETURN(libtarn::TlfHandlePtr h, f.resolve(ctx));
  TARN_ASSIGN_OR_RETURN(libtarn::NodeAndEntry root, f.ops().GetOrCreateRootNode(ctx, h, ""));
  return root.node->GetFolderBranch();
}

base::Result<std::shared_ptr<libtarn::JournalServer>> JournalServerOf(FS& fs) {
  // The function may be empty on a drive without a journal. It is asked anew by each caller, and
  // the shared pointer it returns holds the server for the length of the action.
  const auto& get = fs.special().journalServer;
  if (!get) return NotAvailable("The write journal");
  return get();
}

std::shared_ptr<dokan::File> JournalControlFile(FS& fs, std::shared_ptr<Folder> folder, libfs::JournalAction action) {
  const std::string entry = base::Format("JournalQuotaFile (f.action=%s) Write", libfs::String(action));
  // Taken before the shared pointer is moved into the file below, which leaves `folder` null. It
  // is null for the drive-wide actions.
  Folder* f = folder.get();  // owned by the file
  // A pause that passed over a folder not written yet paused nothing, and
  // the folder's first write then flushed at once.
  controlFile::Loader load;
  if (f && action == libfs::JournalAction::PauseBackgroundWork) {
    load = [&fs, f](const base::Context& ctx) -> base::Result<libtarn::FolderBranch> {
      // Asked before loading: without a journal server the write fails here, and no root node is
      // created for an action that could not run anyway.
      TARN_RETURN_IF_ERROR(JournalServerOf(fs).error());
      return LoadFolder(ctx, *f);
    };
  }
  return std::make_shared<controlFile>(
      fs, std::move(folder), entry,
      Whole([&fs, action, f](const base::Context& ctx, const libtarn::FolderBranch& fb) {
        // Looked up at the write and not at the open, so a file can be opened on a drive without a
        // journal and fails only when written.
        TARN_ASSIGN_OR_RETURN(std::shared_ptr<libtarn::JournalServer> server, JournalServerOf(fs));
        // The automatic-journal actions come from root files and so pass a zero Tlf and a null
        // handle.
        return libfs::Execute(action, ctx, *server, fb.Tlf, f ? f->handle() : nullptr);
      }),
      false, std::move(load));
}

std::shared_ptr<dokan::File> SyncControlFile(Folder& folder, libfs::SyncAction action) {
  FS& fs = folder.fs();
  const std::string entry = base::Format("SyncControlFile (f.action=%s) Write", libfs::String(action));
  // The action may hold a plain pointer to the folder because the same file also owns it through
  // shared_from_this.
  return std::make_shared<controlFile>(
      fs, folder.shared_from_this(), entry,
      Whole([&fs, action, f = &folder](const base::Context& ctx, const libtarn::FolderBranch& fb) {
        const libfs::SyncStateSetter& set = fs.special().setTlfSyncState;
        if (!set) return NotAvailable("Storing the sync state");
        return libfs::Execute(action, ctx, set, fs.ops(), fb, f->handle());
      }));
}

std::shared_ptr<dokan::File> PrefetchFile(FS& fs, bool enable) {
  // The null folder makes this a root file: the write needs no branch, and its error is reported
  // through the file system.
  return std::make_shared<controlFile>(
      fs, nullptr, "PrefetchFile WriteFile", Whole([&fs, enable](const base::Context& ctx, const libtarn::FolderBranch&) {
        fs.log().CDebugf(ctx, "PrefetchFile (enable: %t) Write", enable);
        if (!fs.special().togglePrefetcher) return NotAvailable("Block prefetching");
        return fs.special().togglePrefetcher(ctx, enable);
      }));
}

std::shared_ptr<dokan::File> ResetCachesFile(FS& fs) {
  // Drive-wide as well, so no folder is given and both arguments of the action go unused.
  return std::make_shared<controlFile>(fs, nullptr, "ResetCachesFile Write",
                                       Whole([&fs](const base::Context&, const libtarn::FolderBranch&) {
                                         if (!fs.special().resetCaches) return NotAvailable("Resetting the caches");
                                         return fs.special().resetCaches();
                                       }));
}

std::shared_ptr<dokan::File> RekeyFile(Folder& folder) {
  FS& fs = folder.fs();
  return std::make_shared<controlFile>(
      fs, folder.shared_from_this(), "RekeyFile Write",
      Whole([&fs](const base::Context& ctx, const libtarn::FolderBranch& fb) {
        if (!fs.special().rekeyAndWait) return NotAvailable("Rekeying");
        // The wait comes second and only after a successful rekey, so the write returns once both
        // calls are through. An error from either one fails the write.
        TARN_RETURN_IF_ERROR(fs.special().rekeyAndWait(ctx, fb.Tlf));
        return fs.NotificationGroupWait(ctx);
      }));
}

std::shared_ptr<dokan::File> ReclaimQuotaFile(Folder& folder) {
  FS& fs = folder.fs();
  // Sets countOnError: if reclamation fails on a write of 4 bytes, the result is a count of 4
  // together with the error, where the other control files give 0.
  return std::make_shared<controlFile>(
      fs, folder.shared_from_this(), "ReclaimQuotaFile Write",
      Whole([&fs](const base::Context&, const libtarn::FolderBranch& fb) {
        if (!fs.special().forceQuotaReclamation) return NotAvailable("Quota reclamation");
        return fs.special().forceQuotaReclamation(fb);
      }),
      /*countOnError=*/true);
}

std::shared_ptr<dokan::File> SyncFromServerFile(Folder& folder) {
  FS& fs = folder.fs();
  return std::make_shared<controlFile>(fs, folder.shared_from_this(), "SyncFromServerFile Write",
                                       Whole([&fs](const base::Context& ctx, const libtarn::FolderBranch& fb) {
                                         // Uses the folder operations directly, so there is no
                                         // function to test for. As with rekeying, the
                                         // notifications are waited for only after the sync has
                                         // succeeded.
                                         TARN_RETURN_IF_ERROR(fs.ops().SyncFromServerForTesting(ctx, fb));
                                         return fs.NotificationGroupWait(ctx);
                                       }));
}

std::shared_ptr<dokan::File> UnstageFile(Folder& folder) {
  FS& fs = folder.fs();
  // Not built with Whole, because the action needs the bytes themselves. It therefore also sees an
  // empty write, once the folder has a branch, and decides on its own how many bytes it took.
  return std::make_shared<controlFile>(
      fs, folder.shared_from_this(), "UnstageFile WriteFile",
      [&fs](const base::Context& ctx, const libtarn::FolderBranch& fb, std::span<const uint8_t> bytes) {
        // With no spawn function the task runs at once on the calling thread, so the write then
        // lasts until the task is finished.
        auto spawn = fs.special().spawn ? fs.special().spawn : [](std::function<void()> task) { task(); };
        return libfs::UnstageForTesting(ctx, fs.logPtr(), fs.opsPtr(), fb, bytes, spawn);
      });
}

// Pauses or resumes the folder's updates from the server; the folder then
// stays in its list for the life of the mount.
base::Error SetUpdates(Folder& folder, const libtarn::FolderBranch& fb, bool enable) {
  const SpecialParts& sp = folder.fs().special();
  // Held over the test and the change together, so that two writes at the same time cannot both
  // find the updates running and pause them twice.
  std::lock_guard lock(folder.updateMu);
  // updateChan is the whole state: set while updates are paused, empty while they run. Asking for
  // the state that already holds is an error, not a silent success.
  if (enable) {
    if (!folder.updateChan) return base::NewError("Updates are already enabled");
    if (!sp.restartCR) return NotAvailable("Restarting conflict resolution");
    // Gets a fresh background context instead of the write's, so the restarted work is not bound
    // to a request that ends right after. If it fails, updateChan is untouched: the updates stay
    // paused and enabling can be tried again.
    TARN_RETURN_IF_ERROR(sp.restartCR(libtarn::BackgroundContextWithCancellationDelayer(folder.fs().clock()), fb));
    // The event is signalled first and dropped second; after the reset there would be nothing left
    // to signal.
    folder.updateChan->Set();
    folder.updateChan.reset();
  } else {
    if (folder.updateChan) return base::NewError("Updates are already disabled");
    // Both functions are tested before either is called, so a drive that has only one of them is
    // refused before anything is paused.
    if (!sp.disableUpdates || !sp.disableCR) return NotAvailable("Pausing updates");
    TARN_ASSIGN_OR_RETURN(base::Event paused, sp.disableUpdates(fb));
    // Stored before the resolver is touched: if disableCR fails, the event needed to resume the
    // updates is still at hand for a later enable.
    folder.updateChan = paused;
    // Updates stay paused when the resolver cannot be.
    TARN_RETURN_IF_ERROR(sp.disableCR(fb));
  }
  folder.noForget = true;
  return {};
}

std::shared_ptr<dokan::File> UpdatesFile(Folder& folder, bool enable) {
  FS& fs = folder.fs();
  // The file below gets no folder, so this captured pointer is what keeps the folder alive for the
  // action.
  std::shared_ptr<Folder> self = folder.shared_from_this();
  // Reported through the file system, like the other drive-wide switches.
  return std::make_shared<controlFile>(
      fs, nullptr, "UpdatesFile WriteFile",
      [&fs, self, enable](const base::Context& ctx, const libtarn::FolderBranch&,
                          std::span<const uint8_t> bytes) -> std::pair<int, base::Error> {
        if (bytes.empty()) return {0, {}};
        fs.log().CDebugf(ctx, "UpdatesFile (enable: %t) Write", enable);
        // The branch passed to the action is zero for a file without a folder, so it is read from
        // the folder at each write.
        const libtarn::FolderBranch fb = self->getFolderBranch();
        // A folder that is not loaded has no updates to switch: the bytes are taken and updateChan
        // stays as it was.
        if (!HasBranch(fb)) return {static_cast<int>(bytes.size()), {}};
        if (base::Error err = SetUpdates(*self, fb, enable)) return {0, err};
        return {static_cast<int>(bytes.size()), {}};
      });
}

// The profile directory: its profiles, listed in the profiler's order.
class ProfileList : public emptyFile {
 public:
  // Made for each open of the directory and holds no names; each listing asks the profiler again.
  explicit ProfileList(FS& fs) : fs_(fs) {}

  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(const base::Context&,
                                                                        const dokan::FileInfo&) override {
    dokan::Stat st;
    st.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    return {st, {}};
  }

  base::Error FindFiles(const base::Context&, const dokan::FileInfo&, const std::string&,
                        const dokan::FindEntry& fill) override {
    for (const std::string& name : fs_.special().profiler->Names()) {
      // Names that are not supported as profile names are left out of the listing.
      if (!libfs::IsSupportedProfileName(name)) continue;
      dokan::NamedStat e;
      e.Name = name;
      e.FileAttributes = FILE_ATTRIBUTE_READONLY;
      // An error from the callback ends the listing early and becomes its result.
      TARN_RETURN_IF_ERROR(fill(e));
    }
    return {};
  }

 private:
  FS& fs_;
};

// `rest` is what follows the directory's name. Nothing left opens the list itself, one component
// is looked up as a profile, and two or more are not found because the directory has no
// subdirectories.
std::optional<OpenResult> OpenProfiles(const base::Context&, FS& fs, openContext& oc,
                                       PathView rest) {
  if (rest.empty()) {
    // The caller may have insisted on a non-directory, and then gets that error instead of the
    // list.
    if (base::Error err = oc.cd.ReturningDirAllowed()) return OpenResult{nullptr, false, err};
    return OpenResult{std::make_shared<ProfileList>(fs), true, {}};
  }
  if (rest.size() > 1) return NotFound();
  // An empty optional means that the profiler has no profile of this name. Otherwise the reader is
  // moved into the node, which calls it when the file is stat'ed or read.
  std::optional<libfs::ReadFunc> read = fs.special().profiler->ProfileGet(rest[0], fs.clock());
  if (!read) return NotFound();
  return File(std::make_shared<SpecialReadFile>(std::move(*read), fs));
}

// Opening the name is enough to unmount; no write is needed.
std::optional<OpenResult> Unmount(const base::Context& ctx, FS& fs, openContext&, PathView) {
  fs.unmount(ctx);
  return NotFound();  // only where ending the process is a test's fake
}

using RootOpen = std::function<std::shared_ptr<dokan::File>(FS&, openContext&)>;

// Fits a function that makes one plain file to the form of the root table. The context and the
// rest of the path are not passed on to it.
SpecialOpen Root(RootOpen make) {
  return [make = std::move(make)](const base::Context&, FS& fs, openContext& oc, PathView) { return File(make(fs, oc)); };
}

}  // namespace

// Produces the whole content to learn its size and time, and keeps none of it. An error while
// producing it fails the stat.
std::pair<std::optional<dokan::Stat>, base::Error> SpecialReadFile::GetFileInformation(const base::Context& ctx,
                                                                                       const dokan::FileInfo&) {
  fs_.log().CDebugf(ctx, "SpecialReadFile GetFileInformation");
  libfs::Content c = read_(ctx);
  if (c.err) return {std::nullopt, errToDokan(c.err)};
  dokan::Stat st;
  st.FileAttributes = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY;
  st.FileSize = static_cast<int64_t>(c.data.size());
  st.Creation = st.LastAccess = st.LastWrite = c.mtime;
  return {st, {}};
}

std::pair<int, base::Error> SpecialReadFile::ReadFile(const base::Context& ctx, const dokan::FileInfo&,
                                                     std::span<uint8_t> buffer, int64_t offset) {
  fs_.log().CDebugf(ctx, "SpecialReadFile ReadFile");
  // The content is produced again for each call, so a file read in several pieces runs the
  // producer once per piece.
  libfs::Content c = read_(ctx);
  if (c.err) return {0, errToDokan(c.err)};
  // An offset at or past the end gives zero bytes and no error, which a reader takes as the end of
  // the file. It also keeps the subtraction below from wrapping.
  if (offset < 0 || static_cast<uint64_t>(offset) >= c.data.size()) return {0, {}};
  // With 10 bytes of content, offset 8 and a buffer of 16, n is min(16, 2) = 2.
  const size_t n = std::min(buffer.size(), c.data.size() - static_cast<size_t>(offset));
  std::copy_n(c.data.begin() + offset, n, buffer.begin());
  return {static_cast<int>(n), {}};
}

std::pair<std::optional<dokan::Stat>, base::Error> specialWriteFile::GetFileInformation(const base::Context&,
                                                                                        const dokan::FileInfo&) {
  dokan::Stat st;
  // Unlike the read files, without the read-only attribute, since the file exists to be written.
  st.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return {st, {}};
}

std::shared_ptr<SpecialReadFile> NewNonTLFStatusFile(FS& fs) {
  // The status is gathered inside the callback, thus at each stat or read and not at the open.
  return std::make_shared<SpecialReadFile>(
      [&fs](const base::Context& ctx) { return libfs::GetEncodedStatus(ctx, fs.ops(), fs.reporter()); }, fs);
}

std::shared_ptr<SpecialReadFile> NewMetricsFile(FS& fs) {
  // GetEncodedMetrics is called once, here, and returns the function that the node then calls for
  // its content.
  return std::make_shared<SpecialReadFile>(libfs::GetEncodedMetrics(fs.special().metrics), fs);
}

std::shared_ptr<SpecialReadFile> NewErrorFile(FS& fs) {
  return std::make_shared<SpecialReadFile>(libfs::GetEncodedErrors(fs.reporterPtr()), fs);
}

namespace {

using FolderProducer = libfs::Content (*)(const base::Context&, libtarn::TARNOps&, const libtarn::FolderBranch&);

std::shared_ptr<SpecialReadFile> FolderReadFile(Folder& folder, FolderProducer produce) {
  return std::make_shared<SpecialReadFile>(
      [self = folder.shared_from_this(), produce](const base::Context& ctx) {
        return produce(ctx, self->ops(), self->getFolderBranch());
      },
      folder.fs());
}

}  // namespace

std::shared_ptr<SpecialReadFile> NewTLFStatusFile(Folder& folder) {
  return FolderReadFile(folder, libfs::GetEncodedFolderStatus);
}
std::shared_ptr<SpecialReadFile> NewTlfEditHistoryFile(Folder& folder) {
  return FolderReadFile(folder, libfs::GetEncodedTlfEditHistory);
}
std::shared_ptr<SpecialReadFile> NewUpdateHistoryFile(Folder& folder) {
  return FolderReadFile(folder, libfs::GetEncodedUpdateHistory);
}

// Assigns by key, so an entry already in a table under one of these names is replaced. The
// function only fills the tables; the nodes are made later, when a name is opened.
void InstallSpecialFiles(FSParts& parts) {
  parts.anyDepthSpecials[".tarn_error"] = Root([](FS& fs, openContext&) { return NewErrorFile(fs); });
  parts.anyDepthSpecials[".tarn_metrics"] = Root([](FS& fs, openContext&) { return NewMetricsFile(fs); });

  auto& root = parts.rootSpecials;
  root[kProfilesName] = OpenProfiles;
  root[".tarn_reset_caches"] = Root([](FS& fs, openContext&) { return ResetCachesFile(fs); });
  root[".tarn_status"] = Root([](FS& fs, openContext&) { return NewNonTLFStatusFile(fs); });
  // Both names open the same content. The read function is made and called within one request, so
  // it works with that request's context and not with the one of the open.
  for (const char* name : {libfs::kErrorFileName, libfs::kNoLoginFileName}) {
    root[name] = Root([](FS& fs, openContext&) {
      return std::make_shared<SpecialReadFile>(
          [&fs](const base::Context& ctx) { return fs.remoteStatus().NewSpecialReadFunc(ctx)(); }, fs);
    });
  }
  // A null folder turns the journal file into a root file: it acts on the whole drive and never
  // loads a folder.
  root[".tarn_enable_auto_journals"] = Root([](FS& fs, openContext&) {
    return JournalControlFile(fs, nullptr, libfs::JournalAction::EnableAuto);
  });
  root[".tarn_disable_auto_journals"] = Root([](FS& fs, openContext&) {
    return JournalControlFile(fs, nullptr, libfs::JournalAction::DisableAuto);
  });
  root[".tarn_enable_block_prefetching"] = Root([](FS& fs, openContext&) { return PrefetchFile(fs, true); });
  root[".tarn_disable_block_prefetching"] = Root([](FS& fs, openContext&) { return PrefetchFile(fs, false); });
  root[".tarn_unmount"] = Unmount;
  // The number is turned into text at the open, so reads through this handle keep showing that
  // value; a new open is needed for a new count.
  root[".tarn_number_of_handles"] = Root([](FS& fs, openContext& oc) {
    return std::make_shared<stringFile>(std::to_string(oc.fi.NumberOfFileHandles()), fs.clock());
  });

  auto& folder = parts.folderSpecials;
  // Drops the context, which the makers do not need. The table is captured by reference, which is
  // fine because `add` is used only inside this function.
  auto add = [&folder](const char* name, std::function<std::shared_ptr<dokan::File>(Folder&)> make) {
    folder[name] = [make = std::move(make)](const base::Context&, Folder& f) { return make(f); };
  };
  // The root table has a file of the same name: that one shows the status of the drive, this one
  // the status of a single folder.
  add(".tarn_status", [](Folder& f) { return NewTLFStatusFile(f); });
  add(".tarn_edit_history", [](Folder& f) { return NewTlfEditHistoryFile(f); });
  add(".tarn_update_history", [](Folder& f) { return NewUpdateHistoryFile(f); });
  add(".tarn_rekey", RekeyFile);
  add(".tarn_reclaim_quota", ReclaimQuotaFile);
  add(".tarn_unstage", UnstageFile);
  add(".tarn_sync_from_server", SyncFromServerFile);
  add(".tarn_enable_sync", [](Folder& f) { return SyncControlFile(f, libfs::SyncAction::EnableSyncing); });
  add(".tarn_disable_sync", [](Folder& f) { return SyncControlFile(f, libfs::SyncAction::DisableSyncing); });
  const std::pair<const char*, libfs::JournalAction> journals[] = {
      {".tarn_enable_journal", libfs::JournalAction::Enable},
      {".tarn_flush_journal", libfs::JournalAction::Flush},
      {".tarn_pause_journal_background_work", libfs::JournalAction::PauseBackgroundWork},
      {".tarn_resume_journal_background_work", libfs::JournalAction::ResumeBackgroundWork},
      {".tarn_disable_journal", libfs::JournalAction::Disable},
  };
  for (const auto& [name, action] : journals) {
    // The action is copied into the opener, which lives on in the table after the loop and the
    // array are gone.
    add(name, [action = action](Folder& f) { return JournalControlFile(f.fs(), f.shared_from_this(), action); });
  }
  // Two names for one maker; the flag picks the direction, and both act on the same updateChan of
  // the folder.
  add(".tarn_enable_updates", [](Folder& f) { return UpdatesFile(f, true); });
  add(".tarn_disable_updates", [](Folder& f) { return UpdatesFile(f, false); });
}

}  // namespace libdokan
