/*
 * Serves a file system held in memory through the Dokan callbacks and counts how it was called.
 * The C callbacks find the MemFs in GlobalContext, and work on an open file goes through the
 * handle in info->Context. Create makes that handle, Cleanup carries out a pending delete and
 * Close frees the handle; a Cleanup or Close out of turn is recorded as a violation. The tree, the
 * handles and the counts are guarded by mu_, and a change of file bytes also takes the node's
 * data_mu, after mu_. Requester tokens and listing entries are exchanged with the library while
 * mu_ is free.
 */
#include "platform/dokan1/testing/memfs.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <shared_mutex>
#include <stdexcept>

#include "base/time.h"
#include "platform/dokan1/security_descriptor.h"
#include "platform/winapi/filetime.h"
#include "platform/winapi/token.h"

namespace dokan1::testing {
namespace {

// Only reported as the volume's size; what limits growth is kCapacity.
constexpr uint64_t kTotalBytes = uint64_t{1} << 30;
// The top bit is set, so NtSuccess is false and callers take it for a failure.
constexpr NTSTATUS kUnknownStatus = static_cast<NTSTATUS>(0xC0DE0042);
// Bounds the wait in WaitForReaders, so a reader that stays alone gets an answer instead of
// hanging.
constexpr auto kRendezvousTimeout = std::chrono::seconds(10);

uint64_t Now() { return winapi::FileTimeFromTime(base::Time::SystemNow()); }

// The inverse of AsFileTime: high 1 and low 5 give 2^32 + 5, and AsFileTime splits that back into
// 1 and 5.
uint64_t Value(const FILETIME& t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; }

FILETIME AsFileTime(uint64_t v) {
  return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// "\a\b" is {a, b}; "\" is {}. False without the leading backslash.
bool Split(std::u16string_view path, std::vector<std::u16string>* parts) {
  if (path.empty() || path[0] != u'\\') return false;
  parts->clear();
  size_t start = 1;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    // An empty component is refused, so "\a\\b" is false. A single trailing backslash passes: for
    // "\a\" the start reaches the end of the path after "a", and the result is {a}. On false,
    // `parts` may already hold the components before the bad one.
    if (end == start) return false;
    parts->emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Strictly below: {a, b} is below {a}, but {a} is not below itself. The size test comes first
// because std::equal reads as many elements of `path` as `dir` has.
bool Below(const std::vector<std::u16string>& path, const std::vector<std::u16string>& dir) {
  return path.size() > dir.size() && std::equal(dir.begin(), dir.end(), path.begin());
}

}  // namespace

// Compares the folded code units, so with ignore_case "README" and "readme" are one key in a
// directory's map. Only A to Z are folded; an accented capital stays different from its small
// letter. The stored key keeps the spelling it was inserted with.
bool MemFs::NameOrder::operator()(const std::u16string& a, const std::u16string& b) const {
  auto fold = [this](char16_t c) {
    return ignore_case && c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

// One file or directory. Its parent's map and the open handles share ownership, so a removed or
// replaced node lives on until its last handle is closed.
struct MemFs::Node {
  // kPlain and kRendezvous serve `data`, the latter only once enough readers have met; kGenerated
  // makes its content from the handle's generation.
  enum class Kind { kPlain, kGenerated, kRendezvous };

  Node(std::atomic<uint64_t>& used, NameOrder order) : used(used), children(order) {}
  // Gives the bytes back to the file system's count, which must therefore outlive the nodes. Read
  // can drop the last reference after it has let go of mu_, so the count has to be atomic.
  ~Node() { used -= data.size(); }

  std::atomic<uint64_t>& used;  // the file system's count, which data counts in
  // Guards `data` with mu_: changes hold both, reads either (shared here).
  std::shared_mutex data_mu;
  bool directory = false;
  Kind kind = Kind::kPlain;
  int readers = 0;     // kRendezvous
  int generation = 0;  // opens so far
  // Stays empty in a kGenerated file made by AddGeneratedFile, which so takes up no capacity.
  std::string data;
  std::map<std::u16string, std::shared_ptr<Node>, NameOrder> children;
  // FILE_ATTRIBUTE_DIRECTORY and FILE_ATTRIBUTE_NORMAL are not kept here but worked out when
  // information is asked for.
  uint32_t attributes = 0;  // READONLY, HIDDEN, SYSTEM, ARCHIVE
  uint64_t created = 0;
  uint64_t accessed = 0;
  uint64_t written = 0;
  uint64_t index = 0;
  // The bytes of a SID. Empty when the requester's token gave none, or when the file was added
  // without an owner.
  std::vector<uint8_t> owner;
  std::vector<uint8_t> group;
  std::optional<std::vector<uint8_t>> access_list;  // packed; none until one is set
  // Set before the node enters the tree and not changed afterwards, so it is the same for the
  // whole life of a handle.
  std::optional<Fault> fault;

  // The content as an open of the given generation sees it; `scratch` holds
  // content that is made rather than kept.
  const std::string& Content(int at_generation, std::string& scratch) const {
    if (kind != Kind::kGenerated) return data;
    scratch = GeneratedContent(at_generation);
    return scratch;
  }
};

// One open of a node. It is allocated by Create, owned by handles_ and freed by Close, or by the
// destructor if Close never came.
struct MemFs::Handle {
  std::shared_ptr<Node> node;
  // The node's open count as this open left it. It stays fixed, so the handle sees the same
  // generated content even after later opens.
  int generation;
  // Set by Cleanup, so that Close can tell whether Cleanup came first and a second Cleanup can be
  // noticed.
  bool cleaned = false;
};

// The C entry points: each finds its MemFs through the options' GlobalContext.
class MemFs::Callbacks {
 public:
  static MemFs* Self(DOKAN_FILE_INFO* info) {
    return reinterpret_cast<MemFs*>(info->DokanOptions->GlobalContext);
  }

  // Runs `fn` on the handle, unless its file fails on purpose.
  template <typename Fn>
  static NTSTATUS Checked(DOKAN_FILE_INFO* info, Fn fn) {
    // The fault is looked up before `fn` runs, so a faulty file fails without touching its data or
    // counts. When Context is not an open handle there is no fault, `fn` runs, and its own call to
    // Live records the violation. Fault kinds other than the two below also go on to `fn`.
    const std::optional<Fault> fault = Self(info)->FaultOf(info);
    if (fault == Fault::kThrows) throw std::runtime_error("a file that fails on purpose");
    if (fault == Fault::kUnknownStatus) return kUnknownStatus;
    return fn(Self(info));
  }

  static NTSTATUS ZwCreateFile(const char16_t* name, DOKAN_IO_SECURITY_CONTEXT*, uint32_t access,
                               uint32_t, uint32_t, uint32_t disposition, uint32_t options,
                               DOKAN_FILE_INFO* info) {
    return Self(info)->Create(name, access, disposition, options, info);
  }
  static void Cleanup(const char16_t* name, DOKAN_FILE_INFO* info) {
    const std::optional<Fault> fault = Self(info)->FaultOf(info);
    // The work is done before the throw, so the handle is marked cleaned and the counts stay
    // balanced even for a file that throws.
    Self(info)->Cleanup(name, info);
    if (fault == Fault::kThrows) throw std::runtime_error("a file that fails on purpose");
  }
  static void CloseFile(const char16_t*, DOKAN_FILE_INFO* info) {
    // Must be read before Close, which deletes the handle and clears Context; afterwards the fault
    // could no longer be found.
    const std::optional<Fault> fault = Self(info)->FaultOf(info);
    Self(info)->Close(info);
    if (fault == Fault::kThrows) throw std::runtime_error("a file that fails on purpose");
  }
  static NTSTATUS ReadFile(const char16_t*, void* buffer, uint32_t length, uint32_t* read,
                           int64_t offset, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) { return fs->Read(buffer, length, read, offset, info); });
  }
  static NTSTATUS WriteFile(const char16_t*, const void* buffer, uint32_t length,
                            uint32_t* written, int64_t offset, DOKAN_FILE_INFO* info) {
    return Checked(info,
                   [&](MemFs* fs) { return fs->Write(buffer, length, written, offset, info); });
  }
  static NTSTATUS FlushFileBuffers(const char16_t*, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* self) {
      std::lock_guard lock(self->mu_);
      Handle* handle = self->Live(info, "FlushFileBuffers");
      if (handle == nullptr) return STATUS_INVALID_HANDLE;
      ++self->counts_.flushes;
      // A directory's flush raises both counts, so directory_flushes is a part of flushes and not
      // an addition to it.
      if (handle->node->directory) ++self->counts_.directory_flushes;
      return self->flush_answer_;
    });
  }
  static NTSTATUS GetFileInformation(const char16_t*, BY_HANDLE_FILE_INFORMATION* out,
                                     DOKAN_FILE_INFO* info) {
    // Not run through Checked, so a file with a fault can still be looked at; GetFileSecurityW
    // does the same.
    return Self(info)->GetInformation(out, info);
  }
  static NTSTATUS FindFiles(const char16_t*, PFillFindData fill, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) { return fs->List(fill, info); });
  }
  static NTSTATUS FindFilesWithPattern(const char16_t*, const char16_t* pattern,
                                       PFillFindData fill, DOKAN_FILE_INFO* info) {
    // Only the pattern that matches everything is served. Any other is declined before the handle
    // is looked at, so it leaves no trace in the counts or violations.
    if (std::u16string_view(pattern) != u"*") return STATUS_NOT_IMPLEMENTED;
    return Checked(info, [&](MemFs* fs) { return fs->List(fill, info); });
  }
  static NTSTATUS SetFileAttributesW(const char16_t*, uint32_t attributes, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) { return fs->SetAttributes(attributes, info); });
  }
  // The first time is the creation time. It is accepted and ignored, so a node keeps the creation
  // time it was made with.
  static NTSTATUS SetFileTime(const char16_t*, const FILETIME*, const FILETIME* access,
                              const FILETIME* write, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) { return fs->SetTimes(access, write, info); });
  }
  static NTSTATUS DeleteFileW(const char16_t*, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) { return fs->CanDelete(false, info); });
  }
  static NTSTATUS DeleteDirectory(const char16_t*, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) { return fs->CanDelete(true, info); });
  }
  static NTSTATUS MoveFileW(const char16_t* name, const char16_t* new_name, int32_t replace,
                            DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) { return fs->Move(name, new_name, replace != 0, info); });
  }
  static NTSTATUS SetEndOfFile(const char16_t*, int64_t size, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) { return fs->SetSize(size, false, info); });
  }
  static NTSTATUS SetAllocationSize(const char16_t*, int64_t size, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) { return fs->SetSize(size, true, info); });
  }
  // Grants any range without recording it, so two overlapping locks both succeed.
  static NTSTATUS LockFile(const char16_t*, int64_t, int64_t, DOKAN_FILE_INFO*) {
    return STATUS_SUCCESS;
  }
  static NTSTATUS GetDiskFreeSpaceW(uint64_t* available, uint64_t* total, uint64_t* free,
                                    DOKAN_FILE_INFO* info) {
    return Self(info)->FreeSpace(available, total, free);
  }
  static NTSTATUS GetVolumeInformationW(char16_t* volume_name, uint32_t volume_name_size,
                                        uint32_t* serial, uint32_t* max_component,
                                        uint32_t* flags, char16_t* fs_name,
                                        uint32_t fs_name_size, DOKAN_FILE_INFO* info) {
    auto put = [](char16_t* buffer, uint32_t size, std::u16string_view text) {
      // The text is written only if its terminator fits too: "MEMFS" has 5 units, so a size of 6
      // is enough while a size of 5 leaves the buffer untouched.
      if (buffer == nullptr || size <= text.size()) return;
      std::copy(text.begin(), text.end(), buffer);
      buffer[text.size()] = 0;
    };
    put(volume_name, volume_name_size, u"MEMFS");
    put(fs_name, fs_name_size, u"MEMFS");
    *serial = 0x12345678;
    *max_component = Self(info)->settings_.max_component_length;
    *flags = 0x3;
    return STATUS_SUCCESS;
  }
  static NTSTATUS Mounted(DOKAN_FILE_INFO* info) {
    Self(info)->Mounted();
    return STATUS_SUCCESS;
  }
  static NTSTATUS Unmounted(DOKAN_FILE_INFO* info) {
    Self(info)->Unmounted();
    return STATUS_SUCCESS;
  }
  static NTSTATUS GetFileSecurityW(const char16_t*, uint32_t* parts, void* buffer, uint32_t length,
                                   uint32_t* needed, DOKAN_FILE_INFO* info) {
    // Without a parts pointer no part is asked for, and the descriptor is built with no owner,
    // group or list.
    return Self(info)->GetSecurity(parts ? *parts : 0, buffer, length, needed, info);
  }
  static NTSTATUS SetFileSecurityW(const char16_t*, uint32_t* parts, void* descriptor,
                                   uint32_t length, DOKAN_FILE_INFO* info) {
    return Checked(info, [&](MemFs* fs) {
      return fs->SetSecurity(parts ? *parts : 0, descriptor, length, info);
    });
  }
};

MemFs::MemFs(const Library& library, Settings settings)
    : library_(library), settings_(settings), root_(MakeNode()) {
  root_->directory = true;
  root_->created = root_->accessed = root_->written = Now();
}

// Each node gets a reference to this file system's byte count and the name order of its settings,
// so nodes cannot be shared between two MemFs objects.
std::shared_ptr<MemFs::Node> MemFs::MakeNode() {
  return std::make_shared<Node>(used_, NameOrder{settings_.ignore_case});
}

MemFs::~MemFs() {
  // handles_ holds plain pointers, so opens that were never closed are freed here. No lock is
  // taken: callbacks must have ended before destruction starts.
  for (Handle* h : handles_) delete h;
}

DOKAN_OPERATIONS MemFs::operations() const {
  // Starts out all null, so an operation not set below stays absent from the table.
  DOKAN_OPERATIONS ops = {};
  ops.ZwCreateFile = Callbacks::ZwCreateFile;
  ops.Cleanup = Callbacks::Cleanup;
  ops.CloseFile = Callbacks::CloseFile;
  ops.ReadFile = Callbacks::ReadFile;
  ops.WriteFile = Callbacks::WriteFile;
  ops.FlushFileBuffers = Callbacks::FlushFileBuffers;
  ops.GetFileInformation = Callbacks::GetFileInformation;
  // Exactly one of the two listing operations is offered, which lets a caller choose the path the
  // library has to take.
  if (settings_.list_with_pattern) {
    ops.FindFilesWithPattern = Callbacks::FindFilesWithPattern;
  } else {
    ops.FindFiles = Callbacks::FindFiles;
  }
  ops.SetFileAttributesW = Callbacks::SetFileAttributesW;
  ops.SetFileTime = Callbacks::SetFileTime;
  ops.DeleteFileW = Callbacks::DeleteFileW;
  ops.DeleteDirectory = Callbacks::DeleteDirectory;
  ops.MoveFileW = Callbacks::MoveFileW;
  ops.SetEndOfFile = Callbacks::SetEndOfFile;
  ops.SetAllocationSize = Callbacks::SetAllocationSize;
  ops.LockFile = Callbacks::LockFile;
  // Unlocking has the same signature and the same unconditional success, so LockFile serves for
  // both.
  ops.UnlockFile = Callbacks::LockFile;
  ops.GetDiskFreeSpaceW = Callbacks::GetDiskFreeSpaceW;
  ops.GetVolumeInformationW = Callbacks::GetVolumeInformationW;
  ops.Mounted = Callbacks::Mounted;
  ops.Unmounted = Callbacks::Unmounted;
  ops.GetFileSecurityW = Callbacks::GetFileSecurityW;
  ops.SetFileSecurityW = Callbacks::SetFileSecurityW;
  return ops;
}

MemFs::Counts MemFs::counts() const {
  // The whole struct is copied under the lock, so its numbers belong to one moment. The other
  // getters copy for the same reason.
  std::lock_guard lock(mu_);
  return counts_;
}

std::vector<std::string> MemFs::violations() const {
  std::lock_guard lock(mu_);
  return violations_;
}

// Distinct threads that came through Create or Live. Free space, volume information and mount
// notices are not counted.
size_t MemFs::callback_thread_count() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

std::vector<std::vector<uint8_t>> MemFs::requester_sids() const {
  std::lock_guard lock(mu_);
  return requester_sids_;
}

std::vector<uint32_t> MemFs::security_buffer_lengths() const {
  std::lock_guard lock(mu_);
  return security_lengths_;
}

// Content and length both depend on the generation: 1 gives 13 + 3000 = 3013 bytes and 2 gives 13
// + 6000 = 6013, so stale content or a stale size from an earlier open shows up.
std::string MemFs::GeneratedContent(int generation) {
  return "generation " + std::to_string(generation) + "\n" + std::string(3000 * generation, 'x');
}

// Puts a finished node into the root directory. The name is the bare key, without a backslash, and
// a name already there is replaced.
void MemFs::AddRootFile(const std::u16string& name, std::shared_ptr<Node> node) {
  std::lock_guard lock(mu_);
  node->created = node->accessed = node->written = Now();
  node->index = next_index_++;
  // The content did not go through Resize, so its bytes are counted here, to match what ~Node
  // takes off. Capacity is not checked, which is one reason why readers of used_ clamp it.
  used_ += node->data.size();
  root_->children[name] = std::move(node);
}

void MemFs::AddGeneratedFile(const std::u16string& name) {
  auto node = MakeNode();
  node->kind = Node::Kind::kGenerated;
  // Makes Create refuse an open that asks for write access, so the content stays a function of the
  // generation alone.
  node->attributes = FILE_ATTRIBUTE_READONLY;
  AddRootFile(name, std::move(node));
}

void MemFs::AddRendezvousFile(const std::u16string& name, int readers) {
  auto node = MakeNode();
  node->kind = Node::Kind::kRendezvous;
  node->readers = readers;
  // Read gives "met" when enough readers were gathered and "alone" when the wait ran out, so the
  // content itself tells whether reads ran side by side.
  node->data = "met";
  AddRootFile(name, std::move(node));
}

void MemFs::AddFileWithOwner(const std::u16string& name, std::vector<uint8_t> owner) {
  auto node = MakeNode();
  // Only the owner is set; the group stays empty until SetSecurity gives one.
  node->owner = std::move(owner);
  AddRootFile(name, std::move(node));
}

void MemFs::AddFaultyFile(const std::u16string& name, Fault fault) {
  auto node = MakeNode();
  node->fault = fault;
  node->data = "content that reads fail on";
  AddRootFile(name, std::move(node));
}

void MemFs::AnswerFlushesWith(NTSTATUS status) {
  std::lock_guard lock(mu_);
  // Lasts until the next call, for flushes of files and directories alike.
  flush_answer_ = status;
}

// Takes mu_ itself, so it is called before the operation locks. Context is compared with the open
// handles before it is followed, and a stale one gives no fault. Nothing is recorded here, because
// the operation's own call to Live does that.
std::optional<MemFs::Fault> MemFs::FaultOf(DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  auto* handle = reinterpret_cast<Handle*>(info->Context);
  if (handles_.count(handle) == 0) return std::nullopt;
  return handle->node->fault;
}

NTSTATUS MemFs::FreeSpace(uint64_t* available, uint64_t* total, uint64_t* free) {
  // Clamped so that the subtractions below cannot wrap when added files have pushed the count past
  // kCapacity; the free space is then 0.
  const uint64_t used = std::min(used_.load(), kCapacity);
  *available = kCapacity - used;
  *total = kTotalBytes;
  *free = kCapacity - used;
  return STATUS_SUCCESS;
}

// Sets the length of a node's data and keeps used_ in step; the caller holds mu_. New bytes are
// zero. On STATUS_DISK_FULL nothing has changed.
NTSTATUS MemFs::Resize(Node& node, uint64_t size) {
  const uint64_t now = node.data.size();
  // Only growth is checked, so a shrink succeeds even on a full volume. The test compares the
  // added bytes with the free ones, and the inner min keeps the free amount from wrapping below
  // zero.
  if (size > now && size - now > kCapacity - std::min(used_.load(), kCapacity)) {
    return STATUS_DISK_FULL;
  }
  {
    // Waits for reads that are copying, since resizing may move the bytes under them.
    std::unique_lock data(node.data_mu);
    node.data.resize(static_cast<size_t>(size), '\0');
  }
  // Going from 10 bytes to 4 adds 2^64 - 6, which wraps round to taking off 6.
  used_ += size - now;  // modulo 2^64: a shrink subtracts
  return STATUS_SUCCESS;
}

// The caller holds mu_. A set keeps each thread once, however often it calls.
void MemFs::NoteCallLocked() { threads_.insert(std::this_thread::get_id()); }

// Turns Context into an open handle, or records a violation and gives null. The caller holds mu_
// and may use the result only while it does, because Close on another thread could delete the
// handle.
MemFs::Handle* MemFs::Live(DOKAN_FILE_INFO* info, const char* operation) {
  NoteCallLocked();
  auto* handle = reinterpret_cast<Handle*>(info->Context);
  // Membership is tested on the pointer value alone, so a pointer to a freed handle is not
  // followed. A Context of 0, as Close leaves it, is never in the set.
  if (handles_.count(handle) == 0) {
    violations_.push_back(std::string(operation) + " on a handle that is not open");
    return nullptr;
  }
  return handle;
}

// Follows the first `count` components from the root; callers pass size() - 1 to get the parent.
// Null when a component is missing or lies under a plain file. The last node reached may itself be
// a plain file, so Create and Move still test their parent for being a directory.
std::shared_ptr<MemFs::Node> MemFs::Walk(const std::vector<std::u16string>& parts,
                                         size_t count) const {
  std::shared_ptr<Node> node = root_;
  for (size_t i = 0; i < count; ++i) {
    if (!node->directory) return nullptr;
    auto it = node->children.find(parts[i]);
    if (it == node->children.end()) return nullptr;
    node = it->second;
  }
  return node;
}

// Asks the library who made the request. An empty result means that no token was to be had. The
// token is closed here once the SID has been copied out.
std::vector<uint8_t> MemFs::RequesterSid(DOKAN_FILE_INFO* info, bool group) {
  winapi::HANDLE token = library_.open_requestor_token(info);
  if (token == winapi::INVALID_HANDLE_VALUE) return {};
  std::vector<uint8_t> sid =
      winapi::TokenSid(token, group ? winapi::TokenPrimaryGroup : winapi::TokenUser);
  winapi::CloseHandle(token);
  return sid;
}

NTSTATUS MemFs::Create(const char16_t* name, uint32_t access, uint32_t disposition,
                       uint32_t options, DOKAN_FILE_INFO* info) {
  // Fetched before mu_ is taken, because it calls back into the library.
  const std::vector<uint8_t> user = RequesterSid(info, false);
  // The group only matters to a file this call makes.
  const std::vector<uint8_t> group =
      disposition == FILE_OPEN || disposition == FILE_OVERWRITE ? std::vector<uint8_t>()
                                                                : RequesterSid(info, true);
  std::lock_guard lock(mu_);
  NoteCallLocked();
  // Each SID is kept once, in order of first appearance; an empty one is not recorded.
  if (!user.empty() && std::find(requester_sids_.begin(), requester_sids_.end(), user) ==
                           requester_sids_.end()) {
    requester_sids_.push_back(user);
  }
  std::vector<std::u16string> parts;
  if (!Split(name, &parts)) return STATUS_OBJECT_NAME_INVALID;

  // The path "\" has no components, so the open falls through to the root, which counts as
  // existing.
  std::shared_ptr<Node> node = root_;
  bool created = false;
  if (!parts.empty()) {
    std::shared_ptr<Node> parent = Walk(parts, parts.size() - 1);
    if (parent == nullptr || !parent->directory) return STATUS_OBJECT_PATH_NOT_FOUND;
    auto it = parent->children.find(parts.back());
    if (it != parent->children.end()) {
      node = it->second;
      if (node->fault == Fault::kThrowsOnCreate) throw 42;  // not even an exception
    } else {
      // These two dispositions need an existing file; every other one makes the file.
      if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
      }
      node = MakeNode();
      node->directory = options & FILE_DIRECTORY_FILE;
      node->created = node->accessed = node->written = Now();
      node->index = next_index_++;
      node->owner = user;
      node->group = group;
      parent->children[parts.back()] = node;
      created = true;
    }
  }
  // These checks apply only to a node that was there already. Emptying comes after all the
  // refusals, so a refused open leaves the content as it was.
  if (!created) {
    if (disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
    if ((options & FILE_DIRECTORY_FILE) && !node->directory) return STATUS_NOT_A_DIRECTORY;
    if ((options & FILE_NON_DIRECTORY_FILE) && node->directory) return STATUS_FILE_IS_A_DIRECTORY;
    if ((node->attributes & FILE_ATTRIBUTE_READONLY) &&
        (access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) {
      return STATUS_ACCESS_DENIED;
    }
    if (disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF ||
        disposition == FILE_SUPERSEDE) {
      if (node->directory) return STATUS_FILE_IS_A_DIRECTORY;
      // The status can be ignored, since a shrink to 0 does not meet the capacity check.
      Resize(*node, 0);
      node->written = Now();
    }
  }
  // Only a successful open reaches this, so refused opens do not use up a generation. The first
  // open of a node gets 1, the second 2.
  auto* handle = new Handle{node, ++node->generation};
  handles_.insert(handle);
  info->Context = reinterpret_cast<uintptr_t>(handle);
  info->IsDirectory = node->directory;
  ++counts_.creates;
  return STATUS_SUCCESS;
}

// Marks the handle as cleaned and, if the delete flag is set, takes the name out of its directory.
// The handle stays open until Close, and its content can still be read.
void MemFs::Cleanup(const char16_t* name, DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, "Cleanup");
  if (handle == nullptr) return;
  if (handle->cleaned) violations_.push_back("a second Cleanup");
  handle->cleaned = true;
  ++counts_.cleanups;
  if (!info->DeleteOnClose) return;
  if (handle->node->fault == Fault::kKeptAtRemoval) {
    // The file stays in its directory, and the cleared flag says so to whoever reads `info`
    // afterwards.
    info->DeleteOnClose = 0;
    return;
  }
  std::vector<std::u16string> parts;
  // The root has no parent entry to erase, so a delete on it does nothing.
  if (!Split(name, &parts) || parts.empty()) return;
  std::shared_ptr<Node> parent = Walk(parts, parts.size() - 1);
  if (parent == nullptr) return;
  auto it = parent->children.find(parts.back());
  // The name may by now belong to another node, after a move or a replacement. Comparing with the
  // handle's own node keeps that newcomer from being removed.
  if (it != parent->children.end() && it->second == handle->node) parent->children.erase(it);
}

void MemFs::Close(DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, "CloseFile");
  if (handle == nullptr) return;
  // Recorded but not refused: the handle is freed all the same.
  if (!handle->cleaned) violations_.push_back("CloseFile before Cleanup");
  // The pointer leaves the set before the memory goes, and Context is cleared below, so a later
  // call with this `info` is reported by Live.
  handles_.erase(handle);
  delete handle;
  info->Context = 0;
  ++counts_.closes;
}

// Waits until `readers` calls have arrived; false when the time runs out first. The count is not
// lowered afterwards, so once the number is reached later reads pass at once. It has its own
// mutex, because holding mu_ while waiting would keep out the very readers it waits for.
bool MemFs::WaitForReaders(int readers) {
  std::unique_lock lock(readers_mu_);
  ++readers_inside_;
  readers_cv_.notify_all();
  return readers_cv_.wait_for(lock, kRendezvousTimeout,
                              [&] { return readers_inside_ >= readers; });
}

// Works in three stages: find out under mu_ whether to wait, wait with no lock held, then look the
// handle up again and copy the bytes under the node's own lock.
NTSTATUS MemFs::Read(void* buffer, uint32_t length, uint32_t* read, int64_t offset,
                     DOKAN_FILE_INFO* info) {
  int readers = 0;
  {
    std::lock_guard lock(mu_);
    Handle* handle = Live(info, "ReadFile");
    if (handle == nullptr) return STATUS_INVALID_HANDLE;
    if (handle->node->kind == Node::Kind::kRendezvous) readers = handle->node->readers;
  }
  const bool met = readers == 0 || WaitForReaders(readers);
  std::shared_ptr<Node> node;
  std::string scratch = "alone";
  {
    std::lock_guard lock(mu_);
    // mu_ was free during the wait and the handle may have been closed, so the first lookup no
    // longer counts.
    Handle* handle = Live(info, "ReadFile");
    if (handle == nullptr) return STATUS_INVALID_HANDLE;
    if (handle->node->directory || offset < 0) return STATUS_INVALID_PARAMETER;
    // The shared reference keeps the node alive once mu_ is released, even if the file is then
    // deleted and closed. It is declared before the lock on data_mu, so that lock is released
    // before the node can go.
    node = handle->node;
    if (met && node->kind == Node::Kind::kGenerated) scratch = GeneratedContent(handle->generation);
  }
  // Plain content is copied under the file's own lock, so that reads of
  // different parts or files run side by side.
  std::shared_lock data(node->data_mu);
  // `scratch` holds the generated content, or "alone" after a wait that failed; otherwise the
  // node's own bytes are served.
  const std::string& content = met && node->kind != Node::Kind::kGenerated ? node->data : scratch;
  *read = 0;
  // A read at or past the end succeeds with 0 bytes. Past this test the subtraction below cannot
  // wrap: 4096 bytes asked at offset 3000 of a 3013-byte file give 13.
  if (static_cast<uint64_t>(offset) >= content.size()) return STATUS_SUCCESS;
  *read = static_cast<uint32_t>(std::min<uint64_t>(length, content.size() - offset));
  std::memcpy(buffer, content.data() + offset, *read);
  return STATUS_SUCCESS;
}

NTSTATUS MemFs::Write(const void* buffer, uint32_t length, uint32_t* written, int64_t offset,
                      DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, "WriteFile");
  if (handle == nullptr) return STATUS_INVALID_HANDLE;
  // The flag and the offset -1 must come together; one without the other is recorded, and the
  // write still goes on by the flag.
  if ((info->WriteToEndOfFile != 0) != (offset == -1)) {
    violations_.push_back("WriteToEndOfFile without offset -1, or the other way round");
  }
  Node& node = *handle->node;
  if (node.directory) return STATUS_INVALID_PARAMETER;
  // The end is read under mu_, which is held to the end of the write, so two appends cannot land
  // on the same offset.
  if (info->WriteToEndOfFile) offset = static_cast<int64_t>(node.data.size());
  if (offset < 0) return STATUS_INVALID_PARAMETER;
  // Cannot overflow: a non-negative int64 plus a uint32 fits in 64 unsigned bits.
  const uint64_t end = static_cast<uint64_t>(offset) + length;
  if (end > node.data.size()) {
    // The file grows before any byte is copied, so a full disk leaves the old content whole.
    // Writing 5 bytes at offset 8 of a 10-byte file first grows it to 13; a start beyond the old
    // end leaves zeros in the gap.
    if (NTSTATUS status = Resize(node, end); status != STATUS_SUCCESS) return status;
  }
  {
    std::unique_lock data(node.data_mu);
    std::memcpy(node.data.data() + offset, buffer, length);
  }
  node.written = Now();
  *written = length;
  return STATUS_SUCCESS;
}

NTSTATUS MemFs::GetInformation(BY_HANDLE_FILE_INFORMATION* out, DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, "GetFileInformation");
  if (handle == nullptr) return STATUS_INVALID_HANDLE;
  ++counts_.information_reads;
  const Node& node = *handle->node;
  std::string scratch;
  // Uses the handle's generation, as Read does, so the size reported matches the bytes this open
  // will get.
  const uint64_t size = node.Content(handle->generation, scratch).size();
  *out = {};
  // FILE_ATTRIBUTE_NORMAL has a meaning only on its own, so it is given just when a plain file has
  // no other attribute.
  out->dwFileAttributes = node.directory ? FILE_ATTRIBUTE_DIRECTORY | node.attributes
                          : node.attributes != 0 ? node.attributes
                                                 : FILE_ATTRIBUTE_NORMAL;
  out->ftCreationTime = AsFileTime(node.created);
  out->ftLastAccessTime = AsFileTime(node.accessed);
  out->ftLastWriteTime = AsFileTime(node.written);
  out->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  out->nFileSizeLow = static_cast<uint32_t>(size);
  out->nNumberOfLinks = 1;
  out->nFileIndexLow = static_cast<uint32_t>(node.index);
  return STATUS_SUCCESS;
}

// Copies the entries first and hands them over afterwards, so the listing is one moment's view
// even if the directory changes while `fill` runs.
NTSTATUS MemFs::List(PFillFindData fill, DOKAN_FILE_INFO* info) {
  // What the entries are, taken under the lock; the library is called back
  // outside it.
  struct Listed {
    bool directory;
    uint64_t size, created, accessed, written;
  };
  std::vector<std::u16string> names;
  std::vector<Listed> listed;
  {
    std::lock_guard lock(mu_);
    Handle* handle = Live(info, "FindFiles");
    if (handle == nullptr) return STATUS_INVALID_HANDLE;
    if (!handle->node->directory) return STATUS_NOT_A_DIRECTORY;
    names.reserve(handle->node->children.size());
    listed.reserve(handle->node->children.size());
    for (const auto& [name, child] : handle->node->children) {
      // cFileName holds MAX_PATH units with its terminator, so a longer name is left out of the
      // listing rather than written past the array.
      if (name.size() >= MAX_PATH) continue;
      std::string scratch;
      names.push_back(name);
      // No open of the child is involved here, so a generated file shows the size of its latest
      // generation; before the first open that is 0, with 13 bytes.
      listed.push_back({child->directory, child->Content(child->generation, scratch).size(),
                        child->created, child->accessed, child->written});
    }
  }
  // Like the drive's directories, an empty one answers "not found".
  if (listed.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  WIN32_FIND_DATAW entry;
  for (size_t i = 0; i < listed.size(); ++i) {
    const Listed& l = listed[i];
    // Clearing the entry each time removes the previous name, so a shorter one leaves no tail and
    // always has its terminating zero.
    entry = {};
    entry.dwFileAttributes = l.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    entry.nFileSizeHigh = static_cast<uint32_t>(l.size >> 32);
    entry.nFileSizeLow = static_cast<uint32_t>(l.size);
    entry.ftCreationTime = AsFileTime(l.created);
    entry.ftLastAccessTime = AsFileTime(l.accessed);
    entry.ftLastWriteTime = AsFileTime(l.written);
    std::copy(names[i].begin(), names[i].end(), entry.cFileName);
    // A non-zero answer means the receiver takes no more entries, and the listing stops there.
    if (fill(&entry, info) != 0) return STATUS_BUFFER_OVERFLOW;
  }
  return STATUS_SUCCESS;
}

NTSTATUS MemFs::SetAttributes(uint32_t attributes, DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, "SetFileAttributesW");
  if (handle == nullptr) return STATUS_INVALID_HANDLE;
  // Replaces the old attributes and drops all other bits. FILE_ATTRIBUTE_NORMAL alone is thus
  // stored as 0, which GetInformation shows as NORMAL again.
  handle->node->attributes =
      attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                    FILE_ATTRIBUTE_ARCHIVE);
  return STATUS_SUCCESS;
}

NTSTATUS MemFs::SetTimes(const FILETIME* access, const FILETIME* write, DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, "SetFileTime");
  if (handle == nullptr) return STATUS_INVALID_HANDLE;
  // A null pointer leaves that time as it is.
  if (access != nullptr) handle->node->accessed = Value(*access);
  if (write != nullptr) handle->node->written = Value(*write);
  return STATUS_SUCCESS;
}

// Only answers whether a delete would be allowed and changes nothing; the name is removed later,
// in Cleanup, if the delete flag is set.
NTSTATUS MemFs::CanDelete(bool directory, DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, directory ? "DeleteDirectory" : "DeleteFileW");
  if (handle == nullptr) return STATUS_INVALID_HANDLE;
  const Node& node = *handle->node;
  // Each call accepts only its own kind: DeleteFileW on a directory is denied, and so is
  // DeleteDirectory on a file.
  if (node.directory != directory) return STATUS_ACCESS_DENIED;
  if (directory && !node.children.empty()) return STATUS_DIRECTORY_NOT_EMPTY;
  return STATUS_SUCCESS;
}

// Takes an entry out of one directory map and puts the same node into another. All checks come
// before the first change, so a refused move leaves the tree untouched.
NTSTATUS MemFs::Move(const char16_t* from, const char16_t* to, bool replace,
                     DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, "MoveFileW");
  if (handle == nullptr) return STATUS_INVALID_HANDLE;
  std::vector<std::u16string> source, target;
  if (!Split(from, &source) || !Split(to, &target)) return STATUS_OBJECT_NAME_INVALID;
  if (source.empty() || target.empty()) return STATUS_ACCESS_DENIED;
  // Without this, a replacing move of a directory with entries onto its own name would be refused
  // as not empty.
  if (source == target) return STATUS_SUCCESS;
  std::shared_ptr<Node> source_parent = Walk(source, source.size() - 1);
  std::shared_ptr<Node> target_parent = Walk(target, target.size() - 1);
  if (source_parent == nullptr || target_parent == nullptr || !target_parent->directory) {
    return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  auto it = source_parent->children.find(source.back());
  // The name must still lead to the node this handle opened; if another file has taken the name,
  // that file is not moved.
  if (it == source_parent->children.end() || it->second != handle->node) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  const std::shared_ptr<Node> node = it->second;
  // Moving "\a" to "\a\b" would make the directory its own descendant, cut off from the root, and
  // the shared references would keep each other alive.
  if (node->directory && Below(target, source)) return STATUS_INVALID_PARAMETER;
  // Replacing follows POSIX rename, so that a script gives what tmpfs gives.
  auto existing = target_parent->children.find(target.back());
  if (existing != target_parent->children.end()) {
    const Node& old = *existing->second;
    if (!replace) return STATUS_OBJECT_NAME_COLLISION;
    if (old.directory && !node->directory) return STATUS_FILE_IS_A_DIRECTORY;
    if (!old.directory && node->directory) return STATUS_NOT_A_DIRECTORY;
    if (old.directory && !old.children.empty()) return STATUS_DIRECTORY_NOT_EMPTY;
  }
  // The old entry goes first. When both names are one key under ignore_case, inserting first would
  // keep the old spelling and the erase would then remove the file; this way the new spelling is
  // stored.
  source_parent->children.erase(it);
  // A replaced node loses its name here, but lives on while handles to it are open.
  target_parent->children[target.back()] = node;
  return STATUS_SUCCESS;
}

NTSTATUS MemFs::SetSize(int64_t size, bool allocation_only, DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, allocation_only ? "SetAllocationSize" : "SetEndOfFile");
  if (handle == nullptr) return STATUS_INVALID_HANDLE;
  Node& node = *handle->node;
  if (node.directory || size < 0) return STATUS_INVALID_PARAMETER;
  // An allocation only ever cuts: with 100 bytes of data, 4096 changes nothing, not even the write
  // time, while 40 shortens the file to 40.
  if (allocation_only && static_cast<uint64_t>(size) >= node.data.size()) return STATUS_SUCCESS;
  if (NTSTATUS status = Resize(node, static_cast<uint64_t>(size)); status != STATUS_SUCCESS) {
    return status;
  }
  node.written = Now();
  return STATUS_SUCCESS;
}

NTSTATUS MemFs::GetSecurity(uint32_t parts, void* buffer, uint32_t length, uint32_t* needed,
                            DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, "GetFileSecurityW");
  if (handle == nullptr) return STATUS_INVALID_HANDLE;
  ++counts_.security_reads;
  // Recorded before the length is judged, so calls with a buffer that is too short are listed too.
  security_lengths_.push_back(length);
  const Node& node = *handle->node;
  // A part that was not asked for is passed as empty, just like one the node does not have.
  const std::vector<uint8_t> descriptor = SecurityDescriptor(
      (parts & OWNER_SECURITY_INFORMATION) ? std::span<const uint8_t>(node.owner)
                                           : std::span<const uint8_t>(),
      (parts & GROUP_SECURITY_INFORMATION) ? std::span<const uint8_t>(node.group)
                                           : std::span<const uint8_t>(),
      (parts & DACL_SECURITY_INFORMATION) ? node.access_list : std::nullopt);
  *needed = static_cast<uint32_t>(descriptor.size());
  // The needed size is already stored, so a caller can come back with a buffer that fits; the
  // buffer itself is not touched.
  if (length < descriptor.size()) return STATUS_BUFFER_OVERFLOW;
  std::memcpy(buffer, descriptor.data(), descriptor.size());
  return STATUS_SUCCESS;
}

NTSTATUS MemFs::SetSecurity(uint32_t parts, const void* descriptor, uint32_t length,
                            DOKAN_FILE_INFO* info) {
  std::lock_guard lock(mu_);
  Handle* handle = Live(info, "SetFileSecurityW");
  if (handle == nullptr) return STATUS_INVALID_HANDLE;
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(descriptor), length);
  const OwnerAndGroup given = ReadOwnerAndGroup(bytes);
  if (parts & DACL_SECURITY_INFORMATION) {
    // Tested before anything is stored, so a request that also names an owner or group is refused
    // as a whole.
    if (!settings_.keep_access_lists) return STATUS_NOT_SUPPORTED;
    handle->node->access_list = ReadAccessListPart(bytes);
  }
  // A part is changed only if its bit is set and the descriptor holds it; an empty owner or group
  // keeps the old one.
  if ((parts & OWNER_SECURITY_INFORMATION) && !given.owner.empty()) {
    handle->node->owner = given.owner;
  }
  if ((parts & GROUP_SECURITY_INFORMATION) && !given.group.empty()) {
    handle->node->group = given.group;
  }
  return STATUS_SUCCESS;
}

void MemFs::Mounted() {
  {
    std::lock_guard lock(mu_);
    ++counts_.mounted;
  }
  // Set after the count was raised, so a thread woken by the event already sees the mount in
  // counts().
  mounted_event_.Set();
}

void MemFs::Unmounted() {
  std::lock_guard lock(mu_);
  ++counts_.unmounted;
}

}  // namespace dokan1::testing
