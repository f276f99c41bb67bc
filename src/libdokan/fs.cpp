#include "libdokan/fs.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "dokan/nt_status.h"
#include "dokan/winacl/process_identity.h"
#include "libdokan/convert.h"
#include "libdokan/placeholders.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/request_id.h"
#include "libtarn/context/request_scope.h"
#include "logger/tags.h"
#include "platform/dokan1/dokan.h"

namespace libdokan {
namespace {

constexpr base::ContextKey<std::string_view> kRequestIDKey{"DokanRequestID"};
constexpr char kRequestIDTag[] = "DID";
constexpr base::Duration kRequestTimeout = base::kSecond * 29;
constexpr base::Duration kAliasClearingPeriod = base::kSecond * 3600;
// How long an unmount request waits for the folders to sync.
constexpr base::Duration kUnmountSyncTimeout = base::kSecond * 30;
constexpr uint64_t kDummyFreeSpace = uint64_t{10} << 30;
constexpr char kOtherUsersFileName[] = "tarn.access.denied.for.other.windows.users.txt";
constexpr char kOtherUsersText[] =
    "Access to TARN is limited to the windows user (sid) running TARN.";
// The folder lists' names and their upper-case forms, which open them too.
constexpr std::pair<std::string_view, std::string_view> kFolderListNames[] = {
    {"public", "PUBLIC"}, {"private", "PRIVATE"}, {"team", "TEAM"}};

// Built once: every program call sets them.
const logger::CtxLogTags& RequestTags() {
  static const logger::CtxLogTags* tags = new logger::CtxLogTags{{logger::TagKey(kRequestIDKey), kRequestIDTag}};
  return *tags;
}

base::Context WithRequestTags(const base::Context& ctx) { return logger::NewContextWithLogTags(ctx, RequestTags()); }

dokan::NamedStat Directory(std::string name) {
  dokan::NamedStat e;
  e.Name = std::move(name);
  e.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  return e;
}

// The root shown to every Windows user but the one who runs the process.
class fakeRoot : public EmptyFolder {
 public:
  base::Error FindFiles(const base::Context&, const dokan::FileInfo&, const std::string&,
                        const dokan::FindEntry& fill) override {
    dokan::NamedStat e;
    e.Name = kOtherUsersFileName;
    e.FileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL;
    e.FileSize = static_cast<int64_t>(sizeof(kOtherUsersText) - 1);
    return fill(e);
  }
};

}  // namespace

class FS::Root : public emptyFile {
 public:
  explicit Root(FS& fs) : fs_(fs) {}

  std::pair<std::optional<dokan::Stat>, base::Error> GetFileInformation(
      const base::Context&, const dokan::FileInfo&) override {
    dokan::Stat st;
    st.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    return {st, {}};
  }

  base::Error FindFiles(const base::Context&, const dokan::FileInfo&, const std::string&,
                        const dokan::FindEntry& fill) override {
    auto [extra, size] = fs_.remoteStatus().ExtraFileNameAndSize();
    if (extra.empty()) {
      TARN_RETURN_IF_ERROR(fill(Directory("private")));
      TARN_RETURN_IF_ERROR(fill(Directory("team")));
    }
    if (extra.empty() || extra == libfs::kNoLoginFileName) {
      TARN_RETURN_IF_ERROR(fill(Directory("public")));
    }
    if (!extra.empty()) {
      dokan::NamedStat e;
      e.Name = extra;
      e.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      e.FileSize = size;
      TARN_RETURN_IF_ERROR(fill(e));
    }
    return {};
  }

  std::shared_ptr<FolderList> priv, pub, team;

 private:
  FS& fs_;
};

base::Result<std::vector<std::string>> SplitPath(const std::string& path) {
  const std::string_view p = path.empty() ? std::string_view("\\") : std::string_view(path);
  if (p[0] != '\\' || p.back() == '*') return Status(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
  std::vector<std::string> parts;
  // Sized once: every request splits its path, and growing the vector
  // would move every name again.
  parts.reserve(static_cast<size_t>(std::count(p.begin(), p.end(), '\\')));
  size_t start = 1;
  for (;;) {
    const size_t slash = p.find('\\', start);
    parts.emplace_back(p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

FS::FS(FSParts parts) : parts_(std::move(parts)), root_(), notifications_(parts_.log) {}

FS::~FS() {
  stopping_.Set();
  if (aliasClearing_.joinable()) aliasClearing_.join();
}

base::Result<std::shared_ptr<FS>> FS::NewFS(const base::Context& ctx, FSParts parts) {
  const winacl::ProcessIdentity& id = winacl::CurrentProcessIdentity();
  if (id.currentUserSIDErr) return id.currentUserSIDErr;
  std::shared_ptr<FS> fs(new FS(std::move(parts)));
  fs->root_ = std::make_shared<Root>(*fs);
  if (!fs->parts_.makeFolderList) {
    fs->parts_.makeFolderList = [](FS& f, tlf::Type t) { return std::make_shared<FolderList>(f, t); };
  }
  fs->root_->priv = fs->parts_.makeFolderList(*fs, tlf::Type::Private);
  fs->root_->pub = fs->parts_.makeFolderList(*fs, tlf::Type::Public);
  fs->root_->team = fs->parts_.makeFolderList(*fs, tlf::Type::SingleTeam);
  fs->aliasClearing_ = std::thread([raw = fs.get()] { raw->clearFolderListCacheLoop(); });
  const base::Context tagged = WithRequestTags(ctx);
  fs->remoteStatus_.Init(tagged, fs->parts_.log, fs->parts_.status, fs.get(), *fs->parts_.clock);
  fs->notifications_.LaunchProcessor(tagged);
  return fs;
}

std::pair<base::Context, base::CancelFunc> FS::WithContext(const base::Context& ctx) {
  base::Result<libtarn::RequestID> id = libtarn::NewRandomRequestID();
  if (!id.ok()) {
    parts_.log->Errorf("Couldn't make request ID: %v", id.error());
    return {ctx, [] {}};
  }
  // The handler waits for the call's work: it runs on the handler's thread.
  libtarn::RequestScope scope = libtarn::NewRequestScope(
      ctx, *id, {&kRequestIDKey, &RequestTags(), parts_.clock->Now().Add(kRequestTimeout), parts_.clock});
  return {std::move(scope.ctx), std::move(scope.end)};
}

dokan::CreateResult FS::CreateFile(const base::Context& ctx, const dokan::FileInfo& fi,
                                   const dokan::CreateData& cd) {
  const winacl::ProcessIdentity& id = winacl::CurrentProcessIdentity();
  if (!id.currentUserSID || !fi.IsRequestorUserSidEqualTo(*id.currentUserSID)) {
    parts_.log->CErrorf(ctx, "FS CreateFile - Refusing real access: SID match error");
    return openFakeRoot(ctx, fi);
  }
  parts_.log->CDebugf(ctx, "=> %s", "FS CreateFile");
  base::Result<std::vector<std::string>> path = SplitPath(fi.Path());
  if (!path.ok()) return {nullptr, false, path.error()};
  openContext oc{fi, cd, kMaxRedirections, false};
  OpenResult r = open(ctx, oc, *path);
  r.err = errToDokan(r.err);
  return r;
}

OpenResult FS::openFakeRoot(const base::Context& ctx, const dokan::FileInfo& fi) {
  const std::string path = fi.Path();
  parts_.log->CDebugf(ctx, "openFakeRoot %q", path);
  if (path == "\\") return {std::make_shared<fakeRoot>(), true, {}};
  if (path == std::string("\\") + kOtherUsersFileName) {
    return {std::make_shared<stringFile>(kOtherUsersText, *parts_.clock), false, {}};
  }
  return Fail(dokan::STATUS_ACCESS_DENIED);
}

OpenResult FS::open(const base::Context& ctx, openContext& oc, PathView path) {
  parts_.log->CDebugf(ctx, "open: %#v", path);
  if (path.empty()) return Fail(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
  if (path.size() == 1 && path[0].empty()) {
    if (base::Error err = oc.cd.ReturningDirAllowed()) return {nullptr, false, err};
    return {root_, true, {}};
  }
  // A special file is returned only where the request allows a file.
  auto special = [&](const SpecialOpen& fn, PathView rest) -> std::optional<OpenResult> {
    std::optional<OpenResult> r = fn(ctx, *this, oc, rest);
    if (r && r->file != nullptr && !r->isDirectory) {
      if (base::Error err = oc.cd.ReturningFileAllowed()) return OpenResult{nullptr, false, err};
    }
    return r;
  };
  if (auto it = parts_.anyDepthSpecials.find(path.back()); it != parts_.anyDepthSpecials.end()) {
    if (std::optional<OpenResult> r = special(it->second, path)) return *r;
  }
  const std::string& first = path[0];
  const PathView rest = path.subspan(1);
  if (auto it = parts_.rootSpecials.find(first); it != parts_.rootSpecials.end()) {
    if (std::optional<OpenResult> r = special(it->second, rest)) return *r;
  }
  for (const auto& [list, upper] : kFolderListNames) {
    if (first == upper) oc.isUppercasePath = true;
    if (first == list || first == upper) return openFolderList(ctx, oc, list, rest);
  }
  return Fail(dokan::STATUS_OBJECT_NAME_NOT_FOUND);
}

OpenResult FS::openFolderList(const base::Context& ctx, openContext& oc, std::string_view name,
                              PathView rest) {
  const std::string extra = remoteStatus_.ExtraFileName();
  const bool refused = name == "public" ? extra == libfs::kErrorFileName : !extra.empty();
  if (refused) {
    parts_.log->CWarningf(ctx, "Refusing access to %s directory while errors are present!", name);
    return Fail(dokan::STATUS_ACCESS_DENIED);
  }
  FolderList& list = name == "public" ? *root_->pub : name == "private" ? *root_->priv : *root_->team;
  return list.open(ctx, oc, rest);
}

base::Result<dokan::VolumeInformation> FS::GetVolumeInformation(const base::Context&) {
  return dokan::VolumeInformation{"TARN", 0, 255, 0x187, "TARN"};
}

base::Result<dokan::FreeSpace> FS::GetDiskFreeSpace(const base::Context& ctx, const dokan::FileInfo& fi) {
  parts_.log->CDebugf(ctx, "=> %s", "FS GetDiskFreeSpace");
  const winacl::ProcessIdentity& id = winacl::CurrentProcessIdentity();
  const bool owner = id.currentUserSID && fi.IsRequestorUserSidEqualTo(*id.currentUserSID);
  if (!owner || !remoteStatus_.ExtraFileName().empty()) {
    if (owner) parts_.log->CWarningf(ctx, "Dummy disk free space while errors are present!");
    return dokan::FreeSpace{kDummyFreeSpace, kDummyFreeSpace, kDummyFreeSpace};
  }
  QuotaAnswer q = parts_.quota(ctx, base::kSecond * 5, base::kSecond * 10);
  if (q.err) {
    parts_.log->CDebugf(ctx, "%s", q.err.Message());
    return errToDokan(q.err);
  }
  parts_.log->CDebugf(ctx, "Request complete");
  const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(q.limitBytes, 0));
  const uint64_t free = static_cast<uint64_t>(std::max<int64_t>(q.limitBytes - q.usageBytes, 0));
  return dokan::FreeSpace{free, limit, free};
}

void FS::clearFolderListCacheLoop() {
  for (;;) {
    base::Event tick = parts_.clock->After(kAliasClearingPeriod);
    if (base::WaitAny({&stopping_, &tick}) == 0) return;
    // The team list's aliases live for the life of the mount.
    root_->priv->clearAliasCache();
    root_->pub->clearAliasCache();
  }
}

void FS::unmount(const base::Context& ctx) {
  parts_.log->CInfof(ctx, "Unmounting on request: syncing the loaded folders first");
  // Writes outlast a cancellation only with a delayer.
  auto [syncCtx, cancel] =
      libtarn::BackgroundContextWithCancellationDelayer(*parts_.clock).WithTimeout(kUnmountSyncTimeout);
  for (FolderList* list : {root_->priv.get(), root_->pub.get(), root_->team.get()}) {
    for (const libtarn::FolderBranch& fb : list->loadedFolderBranches()) {
      if (base::Error err = parts_.ops->SyncAll(syncCtx, fb)) {
        parts_.log->CWarningf(ctx, "Couldn't sync %s before unmounting: %v", fb.String(), err);
      }
    }
  }
  cancel();
  if (parts_.special.exit) parts_.special.exit(0);
}

void FS::ErrorPrint(const base::Error& err) { parts_.log->Errorf("Dokan error: %v", err); }

void FS::reportErr(const base::Context& ctx, libtarn::ErrorModeType mode, const base::Error& err) {
  if (!err) {
    parts_.log->CDebugf(ctx, "Request complete");
    return;
  }
  if (parts_.reporter && !isNotFoundAnswer(err)) parts_.reporter->ReportErr(ctx, "", tlf::Type::Private, mode, err);
  parts_.log->CDebugf(ctx, "%s", err.Message());
}

void FS::logEnter(const base::Context& ctx, const std::string& op) { parts_.log->CDebugf(ctx, "=> %s", op); }

void FS::queueNotification(libfs::FSNotifications::Item fn) { notifications_.QueueNotification(std::move(fn)); }

void FS::noteChange() { notifications_.NoteChange(); }

base::Error FS::NotificationGroupWait(const base::Context& ctx) { return notifications_.Wait(ctx); }

void FS::UserChanged(const base::Context& ctx, const std::string& oldUser, const std::string& newUser) {
  parts_.log->CDebugf(ctx, "User changed: %q -> %q", oldUser, newUser);
  root_->pub->userChanged(ctx, oldUser, newUser);
  root_->priv->userChanged(ctx, oldUser, newUser);
}

}  // namespace libdokan
