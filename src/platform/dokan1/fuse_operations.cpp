#include "platform/dokan1/fuse_operations.h"

#include <algorithm>

#include "platform/dokan1/fuse_api.h"
#include "platform/dokan1/fuse_handlers.h"

namespace dokan1 {
namespace {

// The largest request: a megabyte of data at a time.
constexpr unsigned kMaxTransfer = 1 << 20;

void Init(void*, fuse_conn_info* conn) {
  conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  // Cached pages are kept from one open to the next only where the program
  // reports the file unchanged (see ChooseCaching). Checking at every write
  // as well (FUSE_CAP_AUTO_INVAL_DATA) would cost a round trip per write.
  conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
  // Listings bring the attributes of their entries where the kernel expects
  // to need them (the first read of a listing, and after lookups of entries).
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  if (conn->capable & FUSE_CAP_READDIRPLUS_AUTO) conn->want |= FUSE_CAP_READDIRPLUS_AUTO;
  // Each write reaches the program when it is made, so that the program's
  // view of a file is always what was written; attributes come from the
  // program, never from the kernel's guess.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  conn->max_write = std::min(conn->max_write, kMaxTransfer);
  conn->max_readahead = std::min(conn->max_readahead, kMaxTransfer);
}

fuse_lowlevel_ops MakeOperations() {
  fuse_lowlevel_ops ops = {};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMulti;
  ops.getattr = GetAttr;
  ops.setattr = SetAttr;
  ops.mknod = MakeNode;
  ops.mkdir = MakeDirectory;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDirectory;
  ops.symlink = Symlink;
  ops.rename = Rename;
  ops.link = Link;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.release = Release;
  ops.fsync = Fsync;
  // A directory's handle takes the same flush, with which the program makes
  // the changes of its entries last (programs sync a directory after a
  // rename or a create in it). Unserved, the kernel would answer 0 at once.
  ops.fsyncdir = Fsync;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.readdirplus = ReadDirPlus;
  ops.releasedir = Release;
  ops.statfs = StatFs;
  ops.create = Create;
  return ops;
}

}  // namespace

const fuse_lowlevel_ops& FuseOperations() {
  static const fuse_lowlevel_ops ops = MakeOperations();
  return ops;
}

}  // namespace dokan1
