/*
 * Serves the operations on an open file by passing them to the folder's ops and turning the
 * results into dokan's answers. Outcomes go through the folder's reportErr, which also counts
 * writes as changes, whether they succeeded or failed. Deleting takes two steps: CanDeleteFile
 * agrees, and Cleanup later removes the entry when the handle is marked delete-on-close. Cleanup
 * also gives back the handle's reference.
 */
#include "libdokan/file.h"

#include "dokan/nt_status.h"
#include "libdokan/convert.h"
#include "libdokan/folder.h"
#include "libdokan/fs.h"
#include "libtarn/node/node.h"

namespace libdokan {
std::pair<std::optional<dokan::Stat>, base::Error> File::GetFileInformation(const base::Context& ctx,
                                                                            const dokan::FileInfo&) {
  folder().fs().logEnter(ctx, "File GetFileInformation");
  base::Result<libtarn::EntryInfo> ei = statEntry(ctx);
  // Success and failure both pass through eiToStat, so the code below needs to test only
  // out.first.
  auto out = ei.ok() ? eiToStat(*ei, {}) : eiToStat({}, ei.error());
  if (out.first) out.first->FileIndex = fileIndex();
  const libtarn::NodeIDPtr id = node()->GetID();  // formatted only when logged
  if (out.first) {
    folder().log().CDebugf(ctx, "File GetFileInformation node=%v => %v", *id, out.first->FileSize);
  } else {
    folder().log().CDebugf(ctx, "File GetFileInformation node=%v => Error %s %v", *id, "error", out.second);
  }
  folder().reportErr(ctx, kRead, out.second);
  return out;
}

// Agrees without removing anything; a removal that fails later, in Cleanup, is told through
// RemovalFailed.
base::Error File::CanDeleteFile(const base::Context& ctx, const dokan::FileInfo&) {
  folder().fs().log().CDebugf(ctx, "=> File CanDeleteFile for %q", name());
  return {};
}

void File::Cleanup(const base::Context& ctx, const dokan::FileInfo& fi) {
  folder().log().CDebugf(ctx, "Cleanup %v", name());
  base::Error err;
  {
    // Declared outside the `if` so that, for a delete, the lock is held until release is done. It
    // is dropped before the error is reported, and without a delete it stays empty and locks
    // nothing.
    std::unique_lock<std::mutex> lock;
    if (fi.IsDeleteOnClose()) {
      lock = std::unique_lock(folder().fs().renameAndDeletionLock());
      // Read under the lock, so a rename holding the same lock cannot change the name between here
      // and the removal.
      const std::string n = name();
      folder().log().CDebugf(ctx, "Removing (Delete) file in cleanup %s", n);
      err = folder().ops().RemoveEntry(ctx, parent(), n);
      // Cleanup returns nothing, so the handle's info carries the failure back.
      if (err) fi.RemovalFailed();
    }
    if (refs.value() == 1) folder().log().CDebugf(ctx, "Forgetting file node");
    release(ctx);
  }
  folder().reportErr(ctx, kWrite, err);
}

base::Error File::FlushFileBuffers(const base::Context& ctx, const dokan::FileInfo&) {
  return syncFolder(ctx, "File FlushFileBuffers");
}

std::pair<int, base::Error> File::ReadFile(const base::Context& ctx, const dokan::FileInfo&,
                                           std::span<uint8_t> buffer, int64_t offset) {
  folder().fs().logEnter(ctx, "ReadFile");
  // Unlike in WriteFile, -1 has no special meaning here and is refused too.
  if (offset < 0) return {0, dokan::NtStatus(dokan::STATUS_INVALID_PARAMETER)};
  base::Result<int64_t> n = folder().ops().Read(ctx, node(), buffer, offset);
  folder().reportErr(ctx, kRead, n.error());
  return {n.has_value() ? static_cast<int>(*n) : 0, errToDokan(n.error())};
}

std::pair<int, base::Error> File::WriteFile(const base::Context& ctx, const dokan::FileInfo&,
                                            std::span<const uint8_t> buffer, int64_t offset) {
  folder().fs().logEnter(ctx, "WriteFile");
  if (offset < -1) return {0, dokan::NtStatus(dokan::STATUS_INVALID_PARAMETER)};
  base::Error err;
  // With a size of 10, two racing appends of 5 bytes write at 10 and 15; without the lock both
  // could read 10 and one would overwrite the other.
  if (offset == -1) {
    // The size and the write are one step, so racing appends both land.
    std::lock_guard lock(appendMu_);
    base::Result<libtarn::EntryInfo> ei = folder().ops().Stat(ctx, node());
    err = ei.ok() ? folder().ops().Write(ctx, node(), buffer, static_cast<int64_t>(ei->Size)) : ei.error();
    // Without a size there is no place to append, so nothing was written and the count is zero.
    if (!ei.ok()) {
      folder().reportErr(ctx, kWrite, err);
      return {0, errToDokan(err)};
    }
  } else {
    err = folder().ops().Write(ctx, node(), buffer, offset);
  }
  folder().reportErr(ctx, kWrite, err);
  return {static_cast<int>(buffer.size()), errToDokan(err)};
}

base::Error File::SetEndOfFile(const base::Context& ctx, const dokan::FileInfo&, int64_t size) {
  folder().fs().logEnter(ctx, "File SetEndOfFile");
  // Checked before the cast, which would turn -1 into a huge unsigned size.
  base::Error err = size < 0 ? base::Error(dokan::NtStatus(dokan::STATUS_INVALID_PARAMETER))
                             : folder().ops().Truncate(ctx, node(), static_cast<uint64_t>(size));
  folder().reportErr(ctx, kWrite, err);
  return errToDokan(err);
}

// Only ever shrinks the file: at size 100, an allocation of 40 truncates to 40, while one of 4096
// changes nothing, since room set aside is not content.
base::Error File::SetAllocationSize(const base::Context& ctx, const dokan::FileInfo&, int64_t size) {
  folder().fs().logEnter(ctx, "File SetAllocationSize");
  base::Error err;
  base::Result<libtarn::EntryInfo> ei = folder().ops().Stat(ctx, node());
  if (!ei.ok()) {
    err = ei.error();
  } else if (size >= 0 && ei->Size > static_cast<uint64_t>(size)) {
    err = folder().ops().Truncate(ctx, node(), static_cast<uint64_t>(size));
  }
  folder().reportErr(ctx, kWrite, err);
  return errToDokan(err);
}

// Accepted but not stored, so a program that sets attributes does not fail.
base::Error File::SetFileAttributes(const base::Context& ctx, const dokan::FileInfo&, dokan::FileAttribute) {
  folder().fs().logEnter(ctx, "File SetFileAttributes");
  return {};
}

}  // namespace libdokan
