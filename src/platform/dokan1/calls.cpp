#include "platform/dokan1/calls.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/winapi/token.h"
#include "platform/winapi/types.h"

namespace dokan1 {
namespace {

// The records of every callback running in the process, of every mount, in
// shards picked by the record's address: the serving threads register and
// drop a record on every call and look it up per listed entry, and should not
// all meet at one lock to do so.
struct CallShard {
  std::mutex mu;
  std::vector<Call*> calls;  // at most a few: one per serving thread at most
};

constexpr size_t kShardBits = 6;

CallShard& ShardOf(const DOKAN_FILE_INFO* file_info) {
  static auto* shards = new std::array<CallShard, size_t{1} << kShardBits>;
  // Records of different threads sit at one offset of stacks laid out alike,
  // so the address is mixed before its top bits pick the shard.
  const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(file_info)) * 0x9E3779B97F4A7C15ULL;
  return (*shards)[mixed >> (64 - kShardBits)];
}

// The running call whose record `file_info` is; under its shard's lock.
Call* FindCall(CallShard& shard, DOKAN_FILE_INFO* file_info) {
  for (Call* call : shard.calls) {
    if (call->info() == file_info) return call;
  }
  return nullptr;
}

}  // namespace

std::u16string OpenFile::path() const {
  std::lock_guard lock(mu_);
  return path_;
}

void OpenFile::copy_path(std::u16string& out) const {
  std::lock_guard lock(mu_);
  out.assign(path_);
}

void OpenFile::set_path(std::u16string path) {
  std::lock_guard lock(mu_);
  path_ = std::move(path);
}

std::optional<FileSecurity> OpenFile::kept_security(uint64_t changes,
                                                    std::optional<uint32_t> reader) const {
  std::lock_guard lock(mu_);
  if (!security_ || security_->changes != changes || security_->reader != reader) return {};
  return security_->security;
}

void OpenFile::keep_security(uint64_t changes, std::optional<uint32_t> reader,
                             const FileSecurity& security) {
  std::lock_guard lock(mu_);
  security_ = KeptSecurity{changes, reader, security};
}

void OpenFile::forget_security() {
  std::lock_guard lock(mu_);
  security_.reset();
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
  CallShard& shard = ShardOf(&info_);
  std::lock_guard lock(shard.mu);
  shard.calls.push_back(this);
}

Call::~Call() {
  {
    CallShard& shard = ShardOf(&info_);
    std::lock_guard lock(shard.mu);
    auto it = std::find(shard.calls.begin(), shard.calls.end(), this);
    *it = shard.calls.back();
    shard.calls.pop_back();
  }
  if (file_ != nullptr) file_->context.store(info_.Context);
}

void* OpenRequestorToken(DOKAN_FILE_INFO* file_info) {
  std::optional<Requester> requester;
  {
    CallShard& shard = ShardOf(file_info);
    std::lock_guard lock(shard.mu);
    if (const Call* call = FindCall(shard, file_info)) requester = call->requester_;
  }
  if (!requester) return winapi::INVALID_HANDLE_VALUE;
  void* token = winapi::NewUnixToken(requester->uid, requester->gid);
  return token != nullptr ? token : winapi::INVALID_HANDLE_VALUE;
}

int FillFindData(WIN32_FIND_DATAW* entry, DOKAN_FILE_INFO* file_info) {
  Listing* listing = nullptr;
  {
    CallShard& shard = ShardOf(file_info);
    std::lock_guard lock(shard.mu);
    if (const Call* call = FindCall(shard, file_info)) listing = call->listing_;
  }
  // Outside a listing nothing fits.
  if (listing == nullptr || entry == nullptr) return 1;
  return listing->Add(*entry);
}

}  // namespace dokan1
