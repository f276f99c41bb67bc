// Open files and directories: opening, reading, writing, listing, closing.
#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/dokan1/fuse_handlers.h"
#include "platform/dokan1/fuse_request.h"
#include "platform/dokan1/new_file.h"
#include "platform/dokan1/paths.h"
#include "platform/winapi/utf16.h"

namespace dokan1 {
namespace {

// Entries of directory listings whose number the kernel is not told.
constexpr ino_t kUnknownIno = 0xffffffff;

// Each serving thread's buffer for reads, kept for its next read. It is
// backed by huge pages where the system has them: the kernel pins the pages
// of every answer it copies, and a huge page pins at once.
char* ReadBuffer(size_t size) {
  constexpr size_t kHugePage = size_t{2} << 20;
  struct Buffer {
    ~Buffer() { std::free(data); }
    char* data = nullptr;
    size_t size = 0;
  };
  thread_local Buffer buffer;
  if (buffer.size >= size) return buffer.data;
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* data = std::aligned_alloc(kHugePage, rounded);
  if (data == nullptr) return nullptr;
  madvise(data, rounded, MADV_HUGEPAGE);  // only advice: failing, it costs a little speed
  std::free(buffer.data);
  buffer.data = static_cast<char*>(data);
  buffer.size = rounded;
  return buffer.data;
}

// Gathers the entries of a listing that Linux can carry.
class EntryList : public Listing {
 public:
  EntryList(std::vector<DirectoryEntry>& entries, size_t max_name_length)
      : entries_(entries), max_name_length_(max_name_length) {}

  int Add(const WIN32_FIND_DATAW& entry) override {
    std::string name;
    // A name Linux cannot carry exactly (or at all: longer than a lookup may
    // be) is left out rather than altered.
    if (!LinuxName(winapi::Utf16View(entry.cFileName, MAX_PATH), &name)) return 0;
    if (name.size() > max_name_length_) return 0;
    const bool directory = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    entries_.push_back({std::move(name), static_cast<mode_t>(directory ? S_IFDIR : S_IFREG)});
    return 0;
  }

 private:
  std::vector<DirectoryEntry>& entries_;
  const size_t max_name_length_;
};

// How the kernel may cache an opened file's content. The program marks
// read-only the files whose content it makes on each read; they bypass the
// page cache, so that no earlier size cuts them short. Other files keep the
// pages cached since their last open when the program reports the same size
// and last write time as then.
void ChooseCaching(Request& r, fuse_ino_t ino, const BY_HANDLE_FILE_INFORMATION& info,
                   fuse_file_info* fi) {
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    fi->direct_io = 1;
    return;
  }
  const ContentVersion version{
      uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
      uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime};
  fi->keep_cache = r.mount().inodes().SameContent(ino, version);
}

// Hands an open file to the kernel: fi->fh names it until the release.
void Keep(Request& r, fuse_ino_t ino, std::unique_ptr<OpenFile> file, fuse_file_info* fi) {
  fi->fh = reinterpret_cast<uintptr_t>(r.mount().Keep(ino, std::move(file)));
}

// When the kernel could not be told of an open, it never releases it.
void Unkeep(Request& r, fuse_file_info* fi) {
  r.mount().Release(Request::HandleOf(fi), r.requester());
  fi->fh = 0;
}

// The attributes of a listed entry, as a lookup of it would give them (and
// counting as one); none (number 0) for "." and "..", and where the program
// does not answer for the entry.
fuse_entry_param ListedEntry(Request& r, const std::u16string& directory,
                             const DirectoryEntry& listed) {
  fuse_entry_param entry = {};
  entry.attr.st_ino = kUnknownIno;
  entry.attr.st_mode = listed.type;
  if (listed.name == "." || listed.name == "..") return entry;
  std::u16string path;
  if (ChildPath(directory, listed.name, &path) != 0) return entry;
  struct stat st;
  if (r.program().WithFile(path, QueryRequest(), [&](OpenFile* file) {
        return r.program().Stat(file, &st);
      }) != 0) {
    return entry;
  }
  return r.Entry(path, st);
}

// Answers readdir and readdirplus from the handle's listing. The listing is
// made when the kernel reads from the start (the first read, or a rewind),
// and the kernel's offsets count its entries. With `plus` each entry comes
// with its attributes, so that a listing followed by a stat of every entry
// (ls -l) or a removal of every entry (rm -r) asks the kernel's way once.
int ReadDirectory(Request& r, size_t size, off_t offset, fuse_file_info* fi, bool plus) {
  KernelHandle* handle = Request::HandleOf(fi);
  std::vector<DirectoryEntry>& entries = handle->entries;
  if (offset == 0) {
    entries = {{".", S_IFDIR}, {"..", S_IFDIR}};
    EntryList list(entries, r.mount().max_name_length());
    if (int err = r.program().List(handle->file.get(), list); err != 0) return err;
  }
  const std::u16string directory = handle->file->path();
  std::vector<char> buffer(size);
  std::vector<uint64_t> counted;  // the numbers whose lookups this answer counts
  size_t used = 0;
  for (size_t i = static_cast<size_t>(offset); i < entries.size(); ++i) {
    const char* name = entries[i].name.c_str();
    const off_t next = static_cast<off_t>(i + 1);
    char* at = buffer.data() + used;
    const size_t room = size - used;
    if (!plus) {
      struct stat st = {};
      st.st_ino = kUnknownIno;
      st.st_mode = entries[i].type;
      const size_t need = fuse_add_direntry(r.req(), at, room, name, &st, next);
      if (need > room) break;
      used += need;
      continue;
    }
    const fuse_entry_param unknown = {};
    if (fuse_add_direntry_plus(r.req(), at, 0, name, &unknown, next) > room) break;
    const fuse_entry_param entry = ListedEntry(r, directory, entries[i]);
    if (entry.ino != 0) counted.push_back(entry.ino);
    used += fuse_add_direntry_plus(r.req(), at, room, name, &entry, next);
  }
  // An interrupted request: the kernel never counts the entries' lookups.
  if (fuse_reply_buf(r.req(), buffer.data(), used) != 0) {
    for (uint64_t ino : counted) r.mount().inodes().Forget(ino, 1);
  }
  return kReplied;
}

// Opens `path` for create(2): the mode is given to the file only if this
// open made it. A plain O_CREAT opens a file someone made meanwhile.
int CreateFile(Request& r, const std::u16string& path, int flags, mode_t mode,
               std::unique_ptr<OpenFile>* file) {
  const CreateRequest request = OpenFileRequest(flags);
  CreateRequest fresh = request;
  fresh.create_disposition = FILE_CREATE;
  int err = r.program().Create(path, fresh, file);
  if (err == -EEXIST && !(flags & O_EXCL)) return r.program().Create(path, request, file);
  if (err == 0) GiveMode(r, file->get(), mode);
  return err;
}

}  // namespace

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Serve(req, "open", [&](Request& r) {
    std::u16string path;
    if (int err = r.Path(ino, &path); err != 0) return err;
    std::unique_ptr<OpenFile> file;
    if (int err = r.program().Create(path, OpenFileRequest(fi->flags), &file); err != 0) {
      return err;
    }
    if (file->is_directory) {
      r.program().Close(file.get());
      return -EISDIR;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (r.program().GetInformation(file.get(), &info) == 0) ChooseCaching(r, ino, info, fi);
    Keep(r, ino, std::move(file), fi);
    if (fuse_reply_open(req, fi) != 0) Unkeep(r, fi);
    return kReplied;
  });
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
            fuse_file_info* fi) {
  Serve(req, "create", [&](Request& r) {
    std::u16string path;
    if (int err = r.ChildPath(parent, name, &path); err != 0) return err;
    std::unique_ptr<OpenFile> file;
    if (int err = CreateFile(r, path, fi->flags | O_CREAT, mode, &file); err != 0) return err;
    struct stat st;
    BY_HANDLE_FILE_INFORMATION info;
    const int err = file->is_directory ? -EISDIR : r.program().Stat(file.get(), &st, &info);
    if (err != 0) {
      r.program().Close(file.get());
      return err;
    }
    const fuse_entry_param entry = r.Entry(path, st);
    ChooseCaching(r, entry.ino, info, fi);
    Keep(r, entry.ino, std::move(file), fi);
    if (fuse_reply_create(req, &entry, fi) != 0) {
      Unkeep(r, fi);
      r.mount().inodes().Forget(entry.ino, 1);
    }
    return kReplied;
  });
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  Serve(req, "read", [&](Request& r) {
    char* buffer = ReadBuffer(size);
    if (buffer == nullptr) return -ENOMEM;
    const int done = r.program().Read(Request::HandleOf(fi)->file.get(), buffer, size, offset);
    if (done < 0) return done;
    fuse_reply_buf(req, buffer, static_cast<size_t>(done));
    return kReplied;
  });
}

void Write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset,
           fuse_file_info* fi) {
  Serve(req, "write", [&](Request& r) {
    const int done = r.program().Write(Request::HandleOf(fi)->file.get(), data, size, offset,
                                       fi->flags & O_APPEND);
    if (done < 0) return done;
    fuse_reply_write(req, static_cast<size_t>(done));
    return kReplied;
  });
}

void Fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  Serve(req, "fsync", [&](Request& r) {
    return r.program().Flush(Request::HandleOf(fi)->file.get());
  });
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Serve(req, "release", [&](Request& r) {
    r.mount().Release(Request::HandleOf(fi), r.requester());
    return 0;
  });
}

void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Serve(req, "opendir", [&](Request& r) {
    std::u16string path;
    if (int err = r.Path(ino, &path); err != 0) return err;
    std::unique_ptr<OpenFile> file;
    if (int err = r.program().Create(path, ListDirectoryRequest(), &file); err != 0) return err;
    if (!file->is_directory) {
      r.program().Close(file.get());
      return -ENOTDIR;
    }
    Keep(r, ino, std::move(file), fi);
    if (fuse_reply_open(req, fi) != 0) Unkeep(r, fi);
    return kReplied;
  });
}

void ReadDir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  Serve(req, "readdir", [&](Request& r) { return ReadDirectory(r, size, offset, fi, false); });
}

void ReadDirPlus(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  Serve(req, "readdirplus", [&](Request& r) { return ReadDirectory(r, size, offset, fi, true); });
}

}  // namespace dokan1
