#include "platform/dokan1/calls.h"

#include <algorithm>
#include <vector>

#include "platform/winapi/token.h"
#include "platform/winapi/types.h"

namespace dokan1 {
namespace {

// The records of every callback running in the process, of every mount: at
// most one per serving thread, so a short list.
struct CallTable {
  std::mutex mu;
  std::vector<Call*> calls;
};

CallTable& Calls() {
  static auto* table = new CallTable;
  return *table;
}

// The running call whose record `file_info` is; under the table's lock.
Call* FindCall(CallTable& table, DOKAN_FILE_INFO* file_info) {
  for (Call* call : table.calls) {
    if (call->info() == file_info) return call;
  }
  return nullptr;
}

}  // namespace

std::u16string OpenFile::path() const {
  std::lock_guard lock(mu_);
  return path_;
}

void OpenFile::set_path(std::u16string path) {
  std::lock_guard lock(mu_);
  path_ = std::move(path);
}

Call::Call(DOKAN_OPTIONS* options, OpenFile* file, const std::optional<Requester>& requester,
           Listing* listing)
    : file_(file), requester_(requester), listing_(listing) {
  info_.DokanOptions = options;
  info_.ProcessId = requester ? requester->pid : 0;
  if (file != nullptr) {
    info_.Context = file->context.load();
    info_.DokanContext = reinterpret_cast<uintptr_t>(file);
    info_.IsDirectory = file->is_directory;
    info_.DeleteOnClose = file->delete_on_close;
    info_.Nocache = file->nocache;
  }
  CallTable& table = Calls();
  std::lock_guard lock(table.mu);
  table.calls.push_back(this);
}

Call::~Call() {
  {
    CallTable& table = Calls();
    std::lock_guard lock(table.mu);
    auto it = std::find(table.calls.begin(), table.calls.end(), this);
    *it = table.calls.back();
    table.calls.pop_back();
  }
  if (file_ != nullptr) file_->context.store(info_.Context);
}

void* OpenRequestorToken(DOKAN_FILE_INFO* file_info) {
  std::optional<Requester> requester;
  {
    CallTable& table = Calls();
    std::lock_guard lock(table.mu);
    if (const Call* call = FindCall(table, file_info)) requester = call->requester_;
  }
  if (!requester) return winapi::INVALID_HANDLE_VALUE;
  void* token = winapi::NewUnixToken(requester->uid, requester->gid);
  return token != nullptr ? token : winapi::INVALID_HANDLE_VALUE;
}

int FillFindData(WIN32_FIND_DATAW* entry, DOKAN_FILE_INFO* file_info) {
  Listing* listing = nullptr;
  {
    CallTable& table = Calls();
    std::lock_guard lock(table.mu);
    if (const Call* call = FindCall(table, file_info)) listing = call->listing_;
  }
  // Outside a listing nothing fits.
  if (listing == nullptr || entry == nullptr) return 1;
  return listing->Add(*entry);
}

}  // namespace dokan1
