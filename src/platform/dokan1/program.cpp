/*
 * Calls the program's DOKAN_OPERATIONS callbacks for one request and turns their answers into
 * Linux results. Callbacks go through Run, which drops cached answers the callback may outdate,
 * catches exceptions and logs. Stat joins GetInformation and GetSecurity, both of which remember
 * their last answer in known_ for one file at a time; security is also kept on the OpenFile and
 * checked against the mount's change count. A file lives from Create to Close, and Delete only
 * marks it, leaving the removal to the Cleanup that Close runs.
 */
#include "platform/dokan1/program.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dokan1/file_stat.h"
#include "platform/dokan1/mount.h"
#include "platform/dokan1/paths.h"
#include "platform/dokan1/security_descriptor.h"
#include "platform/dokan1/status.h"
#include "platform/winapi/sid.h"

namespace dokan1 {
namespace {

// Descriptors larger than a mount has needed so far are asked for again with
// the length the program names, up to a bound.
constexpr size_t kMaxSecurityDescriptor = 64 * 1024;
constexpr uint32_t kAllSecurityParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The callbacks take 32-bit lengths. A larger size is capped, not wrapped: 4 GiB + 1 becomes
// 4294967295 rather than 1.
uint32_t Length32(size_t size) {
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

void Log(const char* name, const std::u16string& path, const char* what) {
  std::fprintf(stderr, "dokan1: %s %s %s\n", name, PathForLog(path).c_str(), what);
}

void Log(const char* name, const std::u16string& path, NTSTATUS status) {
  char text[11];
  std::fprintf(stderr, "dokan1: %s %s -> %s\n", name, PathForLog(path).c_str(),
               NtStatusText(status, text));
}

// What a callback may change of what the program tells of files.
struct Changes {
  bool information;
  bool security;
};

// A file's times and attributes are apart from its security descriptor:
// setting the one leaves what was read of the other standing.
Changes ChangesOf(const char* callback) {
  // These strings must match the names handed to Run letter for letter; a name that differs falls
  // through to the last line.
  const std::string_view name(callback);
  if (name == "GetFileInformation" || name == "GetFileSecurityW") return {false, false};
  if (name == "SetFileTime" || name == "SetFileAttributesW") return {true, false};
  if (name == "SetFileSecurityW") return {false, true};
  // Any other callback counts as changing both, ReadFile included. A name missing above therefore
  // costs one more query, never a stale answer.
  return {true, true};
}

// Answers with which a program says it keeps no access lists.
bool KeepsNoAccessLists(NTSTATUS status) {
  return status == STATUS_NOT_IMPLEMENTED || status == STATUS_NOT_SUPPORTED ||
         status == STATUS_ACCESS_DENIED;
}

// The dispositions that replace a file someone else may hold open.
bool ReplacesFile(uint32_t disposition) {
  return disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE ||
         disposition == FILE_OVERWRITE_IF;
}

// Counts a callback that may change the security of files open elsewhere,
// at its start and at its end (Mount::security_changes).
class SecurityChange {
 public:
  // With `counted` false the object does nothing, so Create can declare it whatever the
  // disposition.
  SecurityChange(Mount& mount, bool counted) : mount_(counted ? &mount : nullptr) {
    if (mount_ != nullptr) mount_->note_security_change();
  }
  // Runs on every way out, so a callback that failed is counted as well. Security read while the
  // callback ran was read under a count that is outdated from here on.
  ~SecurityChange() {
    if (mount_ != nullptr) mount_->note_security_change();
  }
  // A copy would note the end of one callback twice.
  SecurityChange(const SecurityChange&) = delete;
  SecurityChange& operator=(const SecurityChange&) = delete;

 private:
  // Null when the callback is not counted.
  Mount* mount_;
};

// A worker serves one request at a time: the path of a callback goes into
// room of the worker's own, kept from the one before. Not for a callback
// during which the worker may call another (a listing's entries).
const std::u16string& CallPathOf(const OpenFile& file) {
  // The reference returned stays good only until the same thread calls CallPathOf again, which
  // refills this string.
  thread_local std::u16string path;
  file.copy_path(path);
  return path;
}

}  // namespace

// Runs one callback and returns its status, with an exception turned into a status too. Cached
// answers are dropped before the call and whatever its outcome, since a callback that fails may
// still have changed something. SetFileTime, for example, drops known_.info but leaves
// known_.security. `file` is null for callbacks about the whole volume, and `listing` is given
// only by List.
template <typename Fn>
NTSTATUS Program::Run(const char* name, OpenFile* file, const std::u16string& path, Fn fn,
                      Listing* listing) {
  const Changes changes = ChangesOf(name);
  if (changes.information) known_.info.reset();
  if (changes.security) known_.security.reset();
  // What other requests read of the file meanwhile is not kept either.
  const bool forget = changes.security && file != nullptr;
  if (forget) file->forget_security();
  NTSTATUS status;
  try {
    // The Call lasts only for this block, so `fn` must not keep the info pointer it is given.
    Call call(mount_.options(), file, requester_, listing);
    status = fn(path.c_str(), call.info());
  } catch (const std::exception& e) {
    // Exceptions end here: the caller sees an ordinary failed status, and the request is answered
    // like any other that failed.
    Log(name, path, (std::string("threw: ") + e.what()).c_str());
    status = STATUS_INTERNAL_ERROR;
  } catch (...) {
    Log(name, path, "threw something that is no exception");
    status = STATUS_INTERNAL_ERROR;
  }
  // Reached after an exception too, because both handlers carry on with a status.
  if (forget) file->forget_security();
  if (mount_.debug()) {
    // With debugging on, every status gets a line, so an unknown one needs none of its own.
    Log(name, path, status);
  } else if (!IsKnownNtStatus(status)) {
    char text[11];
    Log(name, path, (std::string("answered the unknown status ") + NtStatusText(status, text) +
                     "; the request fails with EIO")
                        .c_str());
  }
  return status;
}

// Any status NtSuccess accepts becomes 0. Callers for which a particular failure is no error, such
// as the end of a file in Read, must test for it before coming here.
int Program::Result(NTSTATUS status) {
  return NtSuccess(status) ? 0 : -ErrnoFromNtStatus(status);
}

// Opens or makes `path` as the request says. `*file` is set only on success; after a refusal the
// OpenFile made here is dropped, and neither Cleanup nor CloseFile is called for it.
int Program::Create(const std::u16string& path, const CreateRequest& request,
                    std::unique_ptr<OpenFile>* file) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.ZwCreateFile == nullptr) return -ENOSYS;
  std::optional<uint32_t> opener;
  // Without a requester the file has no recorded opener.
  if (requester_) opener = requester_->uid;
  auto opened = std::make_unique<OpenFile>(path, request.desired_access, opener);
  opened->nocache = request.create_options & FILE_NO_INTERMEDIATE_BUFFERING;
  bool is_directory = false;
  // A file that replaces another takes none of its security with it.
  const SecurityChange change(mount_, ReplacesFile(request.create_disposition));
  const NTSTATUS status =
      Run("ZwCreateFile", opened.get(), path, [&](const char16_t* p, DOKAN_FILE_INFO* info) {
        const NTSTATUS s = ops.ZwCreateFile(p, nullptr, request.desired_access,
                                            request.file_attributes, request.share_access,
                                            request.create_disposition, request.create_options,
                                            info);
        // Taken while the info is still there: the program decides whether the path is a
        // directory, whatever the request assumed.
        is_directory = info->IsDirectory != 0;
        return s;
      });
  if (!NtSuccess(status)) return Result(status);
  opened->is_directory = is_directory;
  *file = std::move(opened);
  return 0;
}

// Ends the file's life with the program: Cleanup first, then CloseFile, each skipped when the
// program has none. CloseFile runs even when Cleanup threw or kept the file.
int Program::Close(OpenFile* file) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  const std::u16string& path = CallPathOf(*file);
  // Whether the program kept a file it was to remove: answered 0, the
  // removal would leave the name to every later lookup.
  bool kept = false;
  if (ops.Cleanup != nullptr) {
    Run("Cleanup", file, path, [&](const char16_t* p, DOKAN_FILE_INFO* info) {
      ops.Cleanup(p, info);
      // Delete set delete_on_close. A program that clears DeleteOnClose during Cleanup has
      // declined the removal, and Close then answers -EIO.
      kept = file->delete_on_close && info->DeleteOnClose == 0;
      return STATUS_SUCCESS;
    });
  }
  if (ops.CloseFile != nullptr) {
    Run("CloseFile", file, path, [&](const char16_t* p, DOKAN_FILE_INFO* info) {
      ops.CloseFile(p, info);
      return STATUS_SUCCESS;
    });
  }
  return kept ? -EIO : 0;
}

int Program::GetInformation(OpenFile* file, BY_HANDLE_FILE_INFORMATION* out) {
  // Both the file and the answer must match, because known_ may belong to another file or have
  // been emptied by Run.
  if (known_.file == file && known_.info) {
    *out = *known_.info;
    return 0;
  }
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.GetFileInformation == nullptr) return -ENOSYS;
  *out = {};
  const int err = Result(Run("GetFileInformation", file, CallPathOf(*file),
                             [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                               return ops.GetFileInformation(p, out, info);
                             }));
  if (err != 0) return err;
  // Turning to another file also drops the security known of the previous one. For the same file
  // that security stays.
  if (known_.file != file) known_ = {.file = file};
  known_.info = *out;
  return 0;
}

// Fills `*out` with the raw descriptor and returns the program's own status, so that callers can
// tell a refusal from other failures. On failure the contents of `*out` mean nothing.
NTSTATUS Program::GetSecurityDescriptor(OpenFile* file, uint32_t parts,
                                        std::vector<uint8_t>* out) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.GetFileSecurityW == nullptr) return STATUS_NOT_IMPLEMENTED;
  std::vector<uint8_t>& descriptor = *out;
  descriptor.assign(mount_.security_buffer_size(), 0);
  uint32_t needed = 0;
  NTSTATUS status = STATUS_SUCCESS;
  // Two calls at most. With a 1000-byte buffer, a program that needs 6000 is asked again with
  // 6000; one that names 70000 is above the bound of 65536, and the overflow status is returned.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Set afresh for each attempt, as the program gets pointers to both values and may have
    // written to them.
    uint32_t wanted = parts;
    needed = 0;
    status = Run("GetFileSecurityW", file, CallPathOf(*file),
                 [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                   return ops.GetFileSecurityW(p, &wanted, descriptor.data(),
                                               Length32(descriptor.size()), &needed, info);
                 });
    if (status != STATUS_BUFFER_OVERFLOW || needed <= descriptor.size() ||
        needed > kMaxSecurityDescriptor) {
      break;
    }
    mount_.note_security_size(needed);
    descriptor.assign(needed, 0);
  }
  // Cuts off the zero filling: an answer of 120 bytes in a 1000-byte buffer leaves 120. When the
  // program names no length, the whole buffer is kept.
  if (NtSuccess(status) && needed > 0 && needed < descriptor.size()) descriptor.resize(needed);
  return status;
}

NTSTATUS Program::SetSecurityDescriptor(OpenFile* file, uint32_t parts,
                                        const std::vector<uint8_t>& descriptor) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.SetFileSecurityW == nullptr) return STATUS_NOT_IMPLEMENTED;
  std::vector<uint8_t> bytes = descriptor;  // the program may write into it
  // Counted whether or not the program accepts the change.
  const SecurityChange change(mount_, true);
  return Run("SetFileSecurityW", file, file->path(),
             [&](const char16_t* p, DOKAN_FILE_INFO* info) {
               return ops.SetFileSecurityW(p, &parts, bytes.data(), Length32(bytes.size()),
                                           info);
             });
}

// Looks in known_, then in what the OpenFile keeps, and only then asks the program. It cannot
// fail: whatever is missing gets a default. The reference points into known_, so it ends when a
// callback that changes security runs or another file takes known_ over; callers that go on to
// change the file take a copy.
const FileSecurity& Program::GetSecurity(OpenFile* file) {
  if (known_.file == file && known_.security) return *known_.security;
  if (known_.file != file) known_ = {.file = file};
  // Read before the callback: a change that ends meanwhile makes it stale.
  const uint64_t changes = mount_.security_changes();
  // The requester's uid goes with both the lookup and the store below, so an answer is kept
  // together with who asked for it.
  std::optional<uint32_t> reader;
  if (requester_) reader = requester_->uid;
  if (std::optional<FileSecurity> kept = file->kept_security(changes, reader)) {
    known_.security = std::move(kept);
    return *known_.security;
  }
  FileSecurity security;
  // A worker serves one request at a time: the answer goes into room of the
  // worker's own, kept from the one before, and is read in place.
  thread_local std::vector<uint8_t> descriptor;
  const bool answered = NtSuccess(GetSecurityDescriptor(file, kAllSecurityParts, &descriptor));
  if (answered) {
    OwnerAndGroup parts = ReadOwnerAndGroup(descriptor);
    security.owner = std::move(parts.owner);
    security.group = std::move(parts.group);
    // Without a list in the descriptor `access` stays empty, and Permissions goes by the
    // attributes instead.
    if (auto list = AccessListPartOf(descriptor)) security.access = ReadAccessList(*list);
  }
  // Without an answer the file is the mounting user's.
  if (security.owner.empty()) security.owner = winapi::UnixUserSid(mount_.default_uid());
  // Owner and group are filled in separately: a descriptor may name one and not the other.
  if (security.group.empty()) security.group = winapi::UnixGroupSid(mount_.default_gid());
  // A failed read is asked again by the next request.
  if (answered) file->keep_security(changes, reader, security);
  known_.security = std::move(security);
  return *known_.security;
}

mode_t Program::Permissions(const BY_HANDLE_FILE_INFORMATION& info,
                            const FileSecurity& security) {
  // No list at all means the attributes alone give the mode.
  if (!security.access) return ModeFromAttributes(info.dwFileAttributes) & 0777;
  mode_t permissions = ModeFromAccessList(*security.access, security.owner, security.group);
  // A read-only file loses its write bits whatever the list grants: 0755 shows as 0555.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) permissions &= ~0222;
  return permissions;
}

int Program::Stat(OpenFile* file, struct stat* st) {
  BY_HANDLE_FILE_INFORMATION info;
  return Stat(file, st, &info);
}

int Program::Stat(OpenFile* file, struct stat* st, BY_HANDLE_FILE_INFORMATION* info) {
  // Only this step can fail; missing security is covered by defaults.
  if (int err = GetInformation(file, info); err != 0) return err;
  *st = {};
  StatFromInformation(*info, mount_.block_size(), st);
  const FileSecurity& security = GetSecurity(file);
  // A SID that stands for no Unix user shows as the default uid, and likewise for the group below.
  st->st_uid = winapi::UnixUserOfSid(security.owner).value_or(mount_.default_uid());
  st->st_gid = winapi::UnixGroupOfSid(security.group).value_or(mount_.default_gid());
  // Keeps only the file type from StatFromInformation; the permissions come from the security.
  st->st_mode = (st->st_mode & S_IFMT) | Permissions(*info, security);
  return 0;
}

int Program::Read(OpenFile* file, char* buffer, size_t size, off_t offset) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.ReadFile == nullptr) return -ENOSYS;
  const uint32_t length = Length32(size);
  uint32_t done = 0;
  const NTSTATUS status =
      Run("ReadFile", file, CallPathOf(*file), [&](const char16_t* p, DOKAN_FILE_INFO* info) {
        return ops.ReadFile(p, buffer, length, &done, offset, info);
      });
  // Reading at or past the end is no error on Linux: it gives 0 bytes, where Result would give an
  // errno.
  if (status == STATUS_END_OF_FILE) return 0;
  if (!NtSuccess(status)) return Result(status);
  // A count above the buffer's size cannot be true, and passing it on would have the caller use
  // bytes beyond the buffer.
  if (done > length) return -EIO;
  return static_cast<int>(done);
}

int Program::Write(OpenFile* file, const char* buffer, size_t size, off_t offset, bool append) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.WriteFile == nullptr) return -ENOSYS;
  const uint32_t length = Length32(size);
  uint32_t done = 0;
  const NTSTATUS status =
      Run("WriteFile", file, CallPathOf(*file), [&](const char16_t* p, DOKAN_FILE_INFO* info) {
        info->WriteToEndOfFile = append;
        // An append says so twice, by WriteToEndOfFile and by an offset of -1; the caller's offset
        // is not used.
        return ops.WriteFile(p, buffer, length, &done, append ? -1 : offset, info);
      });
  if (!NtSuccess(status)) return Result(status);
  // Writing nothing (or more than asked) while reporting success would make
  // the writer retry forever or trust bytes that are not there.
  if (done > length || (done == 0 && length > 0)) return -EIO;
  // A short write is passed on as it is: 1000 of 4096 bytes gives 1000. A request for 0 bytes may
  // give 0.
  return static_cast<int>(done);
}

int Program::Flush(OpenFile* file) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.FlushFileBuffers == nullptr) return -ENOSYS;
  return Result(Run("FlushFileBuffers", file, file->path(),
                    [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                      return ops.FlushFileBuffers(p, info);
                    }));
}

// Collects the directory's entries into `listing`, preferring FindFilesWithPattern and falling
// back to FindFiles.
int Program::List(OpenFile* file, Listing& listing) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.FindFilesWithPattern == nullptr && ops.FindFiles == nullptr) return -ENOSYS;
  const std::u16string path = file->path();
  // This starting value lets a missing FindFilesWithPattern and one that declines take the same
  // way to FindFiles. Any other failure is final.
  NTSTATUS status = STATUS_NOT_IMPLEMENTED;
  if (ops.FindFilesWithPattern != nullptr) {
    status = Run(
        "FindFilesWithPattern", file, path,
        [&](const char16_t* p, DOKAN_FILE_INFO* info) {
          // FillFindData is given no listing here; Run hands `listing` to the Call made for this
          // callback.
          return ops.FindFilesWithPattern(p, u"*", FillFindData, info);
        },
        &listing);
  }
  if (status == STATUS_NOT_IMPLEMENTED && ops.FindFiles != nullptr) {
    status = Run(
        "FindFiles", file, path,
        [&](const char16_t* p, DOKAN_FILE_INFO* info) {
          return ops.FindFiles(p, FillFindData, info);
        },
        &listing);
  }
  // Finding nothing is an empty directory, not a failure.
  if (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_NO_MORE_FILES) return 0;
  return Result(status);
}

int Program::SetEndOfFile(OpenFile* file, off_t size) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.SetEndOfFile == nullptr) return -ENOSYS;
  return Result(Run("SetEndOfFile", file, file->path(),
                                    [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                                      return ops.SetEndOfFile(p, size, info);
                                    }));
}

// Works in two steps, first the read-only attribute, then the access list, and stops as soon as
// Permissions gives the wanted bits. If the second step fails, the attribute set by the first
// stays.
int Program::SetMode(OpenFile* file, mode_t mode) {
  BY_HANDLE_FILE_INFORMATION current;
  if (int err = GetInformation(file, &current); err != 0) return err;
  // Bits above 0777, such as set-user-ID, are left out and do not make the call fail.
  const mode_t wanted_permissions = mode & 0777;
  if (Permissions(current, GetSecurity(file)) == wanted_permissions) return 0;
  // A copy: the callbacks below forget what this request knew.
  const FileSecurity security = GetSecurity(file);

  const DOKAN_OPERATIONS& ops = mount_.operations();
  const uint32_t attributes = current.dwFileAttributes;
  // Any one write bit clears READONLY, and none at all sets it. NORMAL is valid only on its own,
  // so it goes when READONLY comes: NORMAL with mode 0444 becomes READONLY.
  uint32_t wanted = (mode & 0222) ? attributes & ~FILE_ATTRIBUTE_READONLY
                                  : (attributes | FILE_ATTRIBUTE_READONLY) & ~FILE_ATTRIBUTE_NORMAL;
  // READONLY alone with mode 0644 leaves no bit set, and NORMAL is how Windows writes that.
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != attributes) {
    if (ops.SetFileAttributesW == nullptr) return -ENOSYS;
    const NTSTATUS status =
        Run("SetFileAttributesW", file, file->path(),
            [&](const char16_t* p, DOKAN_FILE_INFO* info) {
              return ops.SetFileAttributesW(p, wanted, info);
            });
    if (!NtSuccess(status)) return Result(status);
    // Without a list the attribute may say all there is to say.
    current.dwFileAttributes = wanted;
    // Worked out from the updated copy, without asking the program again.
    if (Permissions(current, security) == wanted_permissions) return 0;
  }
  // A program that cannot store security keeps what the attribute can say, and the call still
  // succeeds.
  if (ops.SetFileSecurityW == nullptr) return 0;
  const std::vector<AccessEntry> entries =
      AccessListForMode(security.access.value_or(std::vector<AccessEntry>()), wanted_permissions,
                        security.owner, security.group);
  // Only the access list is marked as given, so owner and group are passed empty.
  const NTSTATUS status = SetSecurityDescriptor(
      file, DACL_SECURITY_INFORMATION, SecurityDescriptor({}, {}, WriteAccessList(entries)));
  // A program that keeps no lists is treated like one without the callback: the mode is kept as
  // far as the attribute goes.
  if (!NtSuccess(status) && !KeepsNoAccessLists(status)) return Result(status);
  return 0;
}

// Sets the access time from times[0] and the modification time from times[1], as utimensat orders
// them.
int Program::SetTimes(OpenFile* file, const timespec times[2]) {
  timespec now;
  // Read once, so that two UTIME_NOW entries get the same time.
  clock_gettime(CLOCK_REALTIME, &now);
  FILETIME values[2];
  // A null pointer tells the program to leave that time alone.
  const FILETIME* given[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (times[i].tv_nsec == UTIME_OMIT) continue;
    values[i] = FileTimeFromTimespec(times[i].tv_nsec == UTIME_NOW ? now : times[i]);
    given[i] = &values[i];
  }
  // With both omitted there is nothing to do, and even a program without SetFileTime succeeds.
  if (given[0] == nullptr && given[1] == nullptr) return 0;
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.SetFileTime == nullptr) return -ENOSYS;
  return Result(Run("SetFileTime", file, file->path(),
                                   [&](const char16_t* p, DOKAN_FILE_INFO* info) {
                                     // The first time is the creation time, which is not changed
                                     // here.
                                     return ops.SetFileTime(p, nullptr, given[0], given[1], info);
                                   }));
}

int Program::SetOwner(OpenFile* file, uid_t uid, gid_t gid) {
  uint32_t parts = 0;
  std::vector<uint8_t> owner, group;
  // As for chown, -1 leaves that id alone; its SID stays empty and its part is not marked.
  if (uid != static_cast<uid_t>(-1)) {
    owner = winapi::UnixUserSid(uid);
    parts |= OWNER_SECURITY_INFORMATION;
  }
  if (gid != static_cast<gid_t>(-1)) {
    group = winapi::UnixGroupSid(gid);
    parts |= GROUP_SECURITY_INFORMATION;
  }
  if (parts == 0) return 0;
  if (mount_.operations().SetFileSecurityW == nullptr) return -ENOSYS;
  // A copy, because the list is edited below while known_ must go on holding what the program
  // answered.
  FileSecurity security = GetSecurity(file);
  // An empty SID was not asked for and counts as unchanged, so a chown to the present owner and
  // group never reaches SetFileSecurityW.
  const bool same_owner = owner.empty() || owner == security.owner;
  const bool same_group = group.empty() || group == security.group;
  if (same_owner && same_group) return 0;
  std::optional<std::vector<uint8_t>> list;
  // Permissions reads the list against the owner and group, so a new owner beside the old entries
  // could show another mode. The list is therefore changed and sent in the same call.
  if (security.access) {
    MoveAccess(*security.access, security.owner, owner);
    MoveAccess(*security.access, security.group, group);
    list = WriteAccessList(*security.access);
    parts |= DACL_SECURITY_INFORMATION;
  }
  return Result(SetSecurityDescriptor(file, parts, SecurityDescriptor(owner, group, list)));
}

// Asks the program whether the file may go and marks it; nothing is removed until Close runs
// Cleanup. A refusal leaves the mark as it was.
int Program::Delete(OpenFile* file) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  // The check is the program's to make; without one the removal goes ahead.
  auto check = file->is_directory ? ops.DeleteDirectory : ops.DeleteFileW;
  const char* name = file->is_directory ? "DeleteDirectory" : "DeleteFileW";
  if (check != nullptr) {
    const NTSTATUS status =
        Run(name, file, CallPathOf(*file),
            [&](const char16_t* p, DOKAN_FILE_INFO* info) { return check(p, info); });
    if (!NtSuccess(status)) return Result(status);
  }
  file->delete_on_close = true;
  return 0;
}

int Program::Move(OpenFile* file, const std::u16string& to, bool replace) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.MoveFileW == nullptr) return -ENOSYS;
  // A copy, as the old path is needed again after the callback.
  const std::u16string from = file->path();
  // A program may give a moved file the security of its new directory.
  const SecurityChange change(mount_, true);
  const NTSTATUS status =
      Run("MoveFileW", file, from, [&](const char16_t* p, DOKAN_FILE_INFO* info) {
        return ops.MoveFileW(p, to.c_str(), replace ? 1 : 0, info);
      });
  if (!NtSuccess(status)) return Result(status);
  // Only after success: following a refused move, the mount must go on using the old path.
  mount_.Moved(from, to, file->is_directory);
  return 0;
}

int Program::FreeSpace(struct statvfs* st) {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.GetDiskFreeSpaceW == nullptr) return -ENOSYS;
  uint64_t available = 0, total = 0, free = 0;
  // The question concerns the volume, so there is no file and the path is empty.
  const NTSTATUS status =
      Run("GetDiskFreeSpaceW", nullptr, u"", [&](const char16_t*, DOKAN_FILE_INFO* info) {
        return ops.GetDiskFreeSpaceW(&available, &total, &free, info);
      });
  if (!NtSuccess(status)) return Result(status);
  const uint32_t unit = mount_.block_size();
  *st = {};
  st->f_bsize = unit;
  st->f_frsize = unit;
  // Whole blocks, rounded down: with a unit of 4096, 10000 bytes count as 2.
  st->f_blocks = total / unit;
  st->f_bfree = free / unit;
  // What the caller may use, which can be less than all that is free.
  st->f_bavail = available / unit;
  st->f_namemax = mount_.max_name_length();
  return 0;
}

// Returns 0 alike when the callback is missing, when it fails and when the program names no limit,
// so the caller has one case to handle.
uint32_t Program::MaxComponentLength() {
  const DOKAN_OPERATIONS& ops = mount_.operations();
  if (ops.GetVolumeInformationW == nullptr) return 0;
  // Room for MAX_PATH characters and a terminator. The names, serial number and flags are asked
  // for only because the callback takes them; they are dropped on return.
  char16_t volume_name[MAX_PATH + 1] = {};
  char16_t file_system_name[MAX_PATH + 1] = {};
  uint32_t serial = 0, flags = 0, max_component = 0;
  const NTSTATUS status = Run(
      "GetVolumeInformationW", nullptr, u"", [&](const char16_t*, DOKAN_FILE_INFO* info) {
        return ops.GetVolumeInformationW(volume_name, MAX_PATH + 1, &serial, &max_component,
                                         &flags, file_system_name, MAX_PATH + 1, info);
      });
  return NtSuccess(status) ? max_component : 0;
}

}  // namespace dokan1
