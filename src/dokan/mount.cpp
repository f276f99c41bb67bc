#include "dokan/mount.h"

#include <thread>

#include "base/event.h"
#include "base/fatal.h"
#include "base/format.h"
#include "dokan/handlers.h"
#include "dokan/library.h"
#include "dokan/tables.h"
#include "platform/winapi/utf16.h"

namespace dokan {

// The outcomes of a mount and the thread of the library's loop, which the
// last handle joins, ending a mount that is still up first.
struct ErrorQueueRef {
  ErrorQueueRef(std::shared_ptr<ErrorQueue> q, std::string path) : queue(std::move(q)), path(std::move(path)) {}
  ~ErrorQueueRef();
  ErrorQueueRef(const ErrorQueueRef&) = delete;
  ErrorQueueRef& operator=(const ErrorQueueRef&) = delete;

  std::shared_ptr<ErrorQueue> queue;
  const std::string path;
  base::Event ended;  // the library's loop has returned
  std::thread loop;
};

namespace {

constexpr int kLoadFailed = -99;

// One mount attempt's record for the library: the callbacks, the options and
// the mount point they name.
struct tarnLibdokanCtx {
  DOKAN_OPERATIONS operations{};
  DOKAN_OPTIONS options{};
  std::u16string mount_point;
};

// Text handed to the library: UTF-16 with a terminating zero unit (the
// std::u16string keeps one); malformed UTF-8 gives the empty string.
std::u16string LibraryString(const std::string& text) {
  base::Result<std::u16string> wide = winapi::Utf16FromUtf8(text);
  return wide.ok() ? std::move(wide).value() : std::u16string();
}

std::unique_ptr<tarnLibdokanCtx> tarnLibdokanAllocCtx(uint32_t slot) {
  auto ctx = std::make_unique<tarnLibdokanCtx>();
  ctx->options.Version = DOKAN_VERSION;
  ctx->options.GlobalContext = slot;
  WireOperations(ctx->operations, false);
  return ctx;
}

int tarnLibdokanRun(tarnLibdokanCtx& ctx) {
  if (LoadedEntryPoints().DokanMain == nullptr) (void)tarnLibdokanLoadLibrary(nullptr);
  if (LoadedEntryPoints().DokanMain == nullptr) return kLoadFailed;
  if (ctx.options.Options & kFindFilesWithPatternFlag) {
    WireOperations(ctx.operations, true);
    ctx.options.Options &= ~kFindFilesWithPatternFlag;
  }
  return LoadedEntryPoints().DokanMain(&ctx.options, &ctx.operations);
}

base::Error ResultError(int code) {
  if (code == 0) return {};
  return base::NewError(base::Format("Dokan failed: code=%d %q", code, DokanResultText(code)));
}

void MountTask(uint32_t slot, std::shared_ptr<ErrorQueue> queue, base::Event ended, std::string path,
               MountFlag flags) {
  std::unique_ptr<tarnLibdokanCtx> ctx = tarnLibdokanAllocCtx(slot);
  ctx->options.Options = flags;
  ctx->mount_point = LibraryString(path);
  ctx->options.MountPoint = ctx->mount_point.c_str();
  const int code = tarnLibdokanRun(*ctx);
  ended.Set();
  // Released before the outcome is told, so that a retry reuses the slot.
  ctx.reset();
  fsTableFree(slot);
  (void)queue->TrySend(MountOutcome{ResultError(code)});  // room for both values
  queue->Close();
}

}  // namespace

const char* DokanResultText(int code) {
  switch (code) {
    case -1: return "General error";
    case -2: return "Drive letter error";
    case -3: return "Driver install error";
    case -4: return "Start error";
    case -5: return "Mount error";
    case -6: return "Mount point error";
    case -7: return "Version error";
    case kLoadFailed: return "Error loading Dokan DLL";
    default: return "UNKNOWN";
  }
}

ErrorQueueRef::~ErrorQueueRef() {
  if (!loop.joinable()) return;
  if (loop.get_id() == std::this_thread::get_id()) base::Fatal("a mount's last handle went on its own loop");
  if (!ended.IsSet()) (void)Unmount(path);  // the loop returns once the mount is gone
  loop.join();
}

MountHandle::MountHandle(std::shared_ptr<ErrorQueueRef> queue, std::string dir)
    : errChan_(std::move(queue)), dir_(std::move(dir)) {}

base::Error MountHandle::Close() { return Unmount(dir_); }

base::Error MountHandle::BlockTillDone() {
  base::Result<MountOutcome> next = errChan_->queue->Receive(base::Context::Background());
  return next.ok() ? next->err : base::Error();
}

base::Result<MountHandle> Mount(const Config& config) {
  if (!config.DllPath.empty()) {
    const std::u16string dll = LibraryString(config.DllPath);
    if (uint32_t code = tarnLibdokanLoadLibrary(dll.c_str()); code != 0) {
      return base::NewError(base::Format("loading %q: Windows error %d", config.DllPath, code));
    }
  }
  auto queue = std::make_shared<ErrorQueue>(2);
  const uint32_t slot = fsTableStore(config.FileSystem, queue);
  auto ref = std::make_shared<ErrorQueueRef>(queue, config.Path);
  ref->loop = std::thread(MountTask, slot, queue, ref->ended, config.Path, config.MountFlags);
  base::Result<MountOutcome> first = queue->Receive(base::Context::Background());
  if (!first.ok() || first->err) {
    ref->loop.join();  // a mount that failed has ended its loop
    return first.ok() ? first->err : base::NewError("Dokan mount ended without an outcome");
  }
  return MountHandle(std::move(ref), config.Path);
}

base::Error Unmount(const std::string& mount_point) {
  const std::u16string wide = LibraryString(mount_point);
  if (tarnLibdokan_RemoveMountPoint(wide.c_str()) == 0) {
    return base::NewError("DokanRemoveMountPoint failed!");
  }
  return {};
}

}  // namespace dokan
