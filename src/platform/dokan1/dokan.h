// The Dokan user-mode file-system library: the records a program fills, the
// callbacks it supplies and the three entry points it calls.
//
// On these machines the library is libdokan1.so, which mounts at a directory
// through FUSE 3 and calls the program back on threads of its own. Programs
// load it at run time by absolute path and resolve the entry points by name.
//
// Integer fields keep the widths of the 32-bit Windows records; pointers have
// the native width. UTF-16 text is char16_t, zero-terminated; paths begin with
// a backslash ("\" is the root, "\dir\file" below it). Windows constants carry
// their published names and values.
#pragma once

#include <cstddef>
#include <cstdint>

using NTSTATUS = int32_t;

// ---- Library version, mount results and options ----

inline constexpr uint16_t DOKAN_VERSION = 100;

// DokanMain's results.
inline constexpr int DOKAN_SUCCESS = 0;
inline constexpr int DOKAN_ERROR = -1;                 // bad arguments or an internal failure
inline constexpr int DOKAN_DRIVE_LETTER_ERROR = -2;    // the mount point is no absolute path
inline constexpr int DOKAN_DRIVER_INSTALL_ERROR = -3;  // no FUSE device on this machine
inline constexpr int DOKAN_START_ERROR = -4;           // the file-system session did not start
inline constexpr int DOKAN_MOUNT_ERROR = -5;           // the kernel refused the mount
inline constexpr int DOKAN_MOUNT_POINT_ERROR = -6;     // no such directory, or already mounted
inline constexpr int DOKAN_VERSION_ERROR = -7;         // Version is not DOKAN_VERSION

// Bits of DOKAN_OPTIONS.Options; other bits are ignored.
// Log every request and its answer to standard error.
inline constexpr uint32_t DOKAN_OPTION_DEBUG = 0x1;
// Only the user who mounts may use the mount. Without it every user reaches the
// program, which decides through DokanOpenRequestorToken whom to serve.
inline constexpr uint32_t DOKAN_OPTION_CURRENT_SESSION = 0x80;

// ---- NTSTATUS values ----

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
inline constexpr NTSTATUS STATUS_NO_MORE_FILES = static_cast<NTSTATUS>(0x80000006);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000F);
inline constexpr NTSTATUS STATUS_END_OF_FILE = static_cast<NTSTATUS>(0xC0000011);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
inline constexpr NTSTATUS STATUS_DISK_FULL = static_cast<NTSTATUS>(0xC000007F);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = static_cast<NTSTATUS>(0xC000009C);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = static_cast<NTSTATUS>(0xC00000A2);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr NTSTATUS STATUS_NOT_SAME_DEVICE = static_cast<NTSTATUS>(0xC00000D4);
inline constexpr NTSTATUS STATUS_INTERNAL_ERROR = static_cast<NTSTATUS>(0xC00000E5);
inline constexpr NTSTATUS STATUS_UNEXPECTED_IO_ERROR = static_cast<NTSTATUS>(0xC00000E9);
inline constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = static_cast<NTSTATUS>(0xC0000101);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);
inline constexpr NTSTATUS STATUS_NAME_TOO_LONG = static_cast<NTSTATUS>(0xC0000106);
inline constexpr NTSTATUS STATUS_CANNOT_DELETE = static_cast<NTSTATUS>(0xC0000121);
inline constexpr NTSTATUS STATUS_DISK_QUOTA_EXCEEDED = static_cast<NTSTATUS>(0xC0000802);
inline constexpr NTSTATUS STATUS_FILE_TOO_LARGE = static_cast<NTSTATUS>(0xC0000904);

// ---- Arguments of ZwCreateFile ----

// Access rights.
inline constexpr uint32_t FILE_READ_DATA = 0x0001;
inline constexpr uint32_t FILE_LIST_DIRECTORY = 0x0001;
inline constexpr uint32_t FILE_WRITE_DATA = 0x0002;
inline constexpr uint32_t FILE_ADD_FILE = 0x0002;
inline constexpr uint32_t FILE_APPEND_DATA = 0x0004;
inline constexpr uint32_t FILE_ADD_SUBDIRECTORY = 0x0004;
inline constexpr uint32_t FILE_READ_EA = 0x0008;
inline constexpr uint32_t FILE_WRITE_EA = 0x0010;
inline constexpr uint32_t FILE_EXECUTE = 0x0020;
inline constexpr uint32_t FILE_TRAVERSE = 0x0020;
inline constexpr uint32_t FILE_DELETE_CHILD = 0x0040;
inline constexpr uint32_t FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr uint32_t FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr uint32_t DELETE = 0x00010000;
inline constexpr uint32_t READ_CONTROL = 0x00020000;
inline constexpr uint32_t WRITE_DAC = 0x00040000;
inline constexpr uint32_t WRITE_OWNER = 0x00080000;
inline constexpr uint32_t SYNCHRONIZE = 0x00100000;
inline constexpr uint32_t FILE_GENERIC_READ = 0x00120089;
inline constexpr uint32_t FILE_GENERIC_WRITE = 0x00120116;
inline constexpr uint32_t FILE_GENERIC_EXECUTE = 0x001200A0;
inline constexpr uint32_t FILE_ALL_ACCESS = 0x001F01FF;

// Share access.
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4;

// Create dispositions.
inline constexpr uint32_t FILE_SUPERSEDE = 0;
inline constexpr uint32_t FILE_OPEN = 1;
inline constexpr uint32_t FILE_CREATE = 2;
inline constexpr uint32_t FILE_OPEN_IF = 3;
inline constexpr uint32_t FILE_OVERWRITE = 4;
inline constexpr uint32_t FILE_OVERWRITE_IF = 5;

// Create options.
inline constexpr uint32_t FILE_DIRECTORY_FILE = 0x0001;
inline constexpr uint32_t FILE_WRITE_THROUGH = 0x0002;
inline constexpr uint32_t FILE_SEQUENTIAL_ONLY = 0x0004;
inline constexpr uint32_t FILE_NO_INTERMEDIATE_BUFFERING = 0x0008;
inline constexpr uint32_t FILE_SYNCHRONOUS_IO_ALERT = 0x0010;
inline constexpr uint32_t FILE_SYNCHRONOUS_IO_NONALERT = 0x0020;
inline constexpr uint32_t FILE_NON_DIRECTORY_FILE = 0x0040;
inline constexpr uint32_t FILE_DELETE_ON_CLOSE = 0x1000;

// File attributes.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x0001;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x0002;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x0004;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x0010;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x0020;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x0080;
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;

// Parts of a security descriptor.
inline constexpr uint32_t OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr uint32_t GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr uint32_t DACL_SECURITY_INFORMATION = 0x4;
inline constexpr uint32_t SACL_SECURITY_INFORMATION = 0x8;

// ---- Records ----

// 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

struct BY_HANDLE_FILE_INFORMATION {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t dwVolumeSerialNumber;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t nNumberOfLinks;
  uint32_t nFileIndexHigh;
  uint32_t nFileIndexLow;
};

inline constexpr size_t MAX_PATH = 260;

// One directory entry, as FindFiles hands it to the fill function.
struct WIN32_FIND_DATAW {
  uint32_t dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwReserved0;  // the reparse tag of a reparse point
  uint32_t dwReserved1;
  char16_t cFileName[MAX_PATH];
  char16_t cAlternateFileName[14];
};

struct WIN32_FIND_STREAM_DATA {
  int64_t StreamSize;
  char16_t cStreamName[MAX_PATH + 36];
};

struct DOKAN_OPTIONS {
  uint16_t Version;             // DOKAN_VERSION
  uint16_t ThreadCount;         // callback threads; 0 for one per core, at least 5
  uint32_t Options;             // DOKAN_OPTION_* bits
  uint64_t GlobalContext;       // the program's, unchanged in every call
  const char16_t* MountPoint;   // an absolute directory path
  const char16_t* UNCName;      // unused here
  uint32_t Timeout;             // unused here
  uint32_t AllocationUnitSize;  // the block size statfs reports; 0 for 4096
  uint32_t SectorSize;          // unused here
};

// One per open file and call. Context, IsDirectory and DeleteOnClose stay with
// the open file from ZwCreateFile to CloseFile.
struct DOKAN_FILE_INFO {
  uint64_t Context;               // the program's; written on create, kept until close
  uint64_t DokanContext;          // the library's
  DOKAN_OPTIONS* DokanOptions;    // the options given to DokanMain
  uint32_t ProcessId;             // the process behind the request
  uint8_t IsDirectory;            // written by the program on create
  // Set for Cleanup when the file is to be removed; a program whose removal
  // failed clears it, and the request that asked for the removal then fails.
  uint8_t DeleteOnClose;
  uint8_t PagingIo;
  uint8_t SynchronousIo;
  uint8_t Nocache;                // the file was opened for direct I/O
  uint8_t WriteToEndOfFile;       // this write appends (its offset is -1)
};

// Passes one entry to the library: 0, or non-zero when the listing is full.
using PFillFindData = int (*)(WIN32_FIND_DATAW* find_data, DOKAN_FILE_INFO* file_info);
using PFillFindStreamData = int (*)(WIN32_FIND_STREAM_DATA* find_data, DOKAN_FILE_INFO* file_info);

// The caller's security context; the library always passes null (a new file's
// mode reaches the program through SetFileSecurityW instead).
struct DOKAN_IO_SECURITY_CONTEXT;

// The 25 callbacks, in slot order. An empty (null) slot is never called; the
// request it would answer fails. Every callback answers an NTSTATUS except
// Cleanup and CloseFile. Cleanup and then CloseFile come exactly once for every
// ZwCreateFile that succeeded, and never after one that failed.
struct DOKAN_OPERATIONS {
  NTSTATUS (*ZwCreateFile)(const char16_t* file_name, DOKAN_IO_SECURITY_CONTEXT* security_context,
                           uint32_t desired_access, uint32_t file_attributes,
                           uint32_t share_access, uint32_t create_disposition,
                           uint32_t create_options, DOKAN_FILE_INFO* file_info);
  void (*Cleanup)(const char16_t* file_name, DOKAN_FILE_INFO* file_info);
  void (*CloseFile)(const char16_t* file_name, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*ReadFile)(const char16_t* file_name, void* buffer, uint32_t buffer_length,
                       uint32_t* read_length, int64_t offset, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*WriteFile)(const char16_t* file_name, const void* buffer, uint32_t bytes_to_write,
                        uint32_t* bytes_written, int64_t offset, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*FlushFileBuffers)(const char16_t* file_name, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*GetFileInformation)(const char16_t* file_name, BY_HANDLE_FILE_INFORMATION* info,
                                 DOKAN_FILE_INFO* file_info);
  NTSTATUS (*FindFiles)(const char16_t* path_name, PFillFindData fill, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*FindFilesWithPattern)(const char16_t* path_name, const char16_t* search_pattern,
                                   PFillFindData fill, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*SetFileAttributesW)(const char16_t* file_name, uint32_t file_attributes,
                                 DOKAN_FILE_INFO* file_info);
  NTSTATUS (*SetFileTime)(const char16_t* file_name, const FILETIME* creation_time,
                          const FILETIME* last_access_time, const FILETIME* last_write_time,
                          DOKAN_FILE_INFO* file_info);
  NTSTATUS (*DeleteFileW)(const char16_t* file_name, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*DeleteDirectory)(const char16_t* file_name, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*MoveFileW)(const char16_t* file_name, const char16_t* new_file_name,
                        int32_t replace_if_existing, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*SetEndOfFile)(const char16_t* file_name, int64_t byte_offset,
                           DOKAN_FILE_INFO* file_info);
  NTSTATUS (*SetAllocationSize)(const char16_t* file_name, int64_t alloc_size,
                                DOKAN_FILE_INFO* file_info);
  NTSTATUS (*LockFile)(const char16_t* file_name, int64_t byte_offset, int64_t length,
                       DOKAN_FILE_INFO* file_info);
  NTSTATUS (*UnlockFile)(const char16_t* file_name, int64_t byte_offset, int64_t length,
                         DOKAN_FILE_INFO* file_info);
  NTSTATUS (*GetDiskFreeSpaceW)(uint64_t* free_bytes_available, uint64_t* total_number_of_bytes,
                                uint64_t* total_number_of_free_bytes, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*GetVolumeInformationW)(char16_t* volume_name_buffer, uint32_t volume_name_size,
                                    uint32_t* volume_serial_number,
                                    uint32_t* maximum_component_length,
                                    uint32_t* file_system_flags,
                                    char16_t* file_system_name_buffer,
                                    uint32_t file_system_name_size, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*Mounted)(DOKAN_FILE_INFO* file_info);
  NTSTATUS (*Unmounted)(DOKAN_FILE_INFO* file_info);
  // Answers STATUS_BUFFER_OVERFLOW with the length needed when the buffer is
  // too small; the library then asks again with a buffer of that length.
  NTSTATUS (*GetFileSecurityW)(const char16_t* file_name, uint32_t* security_information,
                               void* security_descriptor, uint32_t buffer_length,
                               uint32_t* length_needed, DOKAN_FILE_INFO* file_info);
  NTSTATUS (*SetFileSecurityW)(const char16_t* file_name, uint32_t* security_information,
                               void* security_descriptor, uint32_t buffer_length,
                               DOKAN_FILE_INFO* file_info);
  NTSTATUS (*FindStreams)(const char16_t* file_name, PFillFindStreamData fill,
                          DOKAN_FILE_INFO* file_info);
};

// ---- Entry points ----

#define DOKAN_API extern "C" __attribute__((visibility("default")))

// Mounts at options->MountPoint and serves until the mount ends (through
// DokanRemoveMountPoint or an unmount from outside), then returns
// DOKAN_SUCCESS. Calls Mounted once the mount is in place. A failure to mount
// returns one of the negative codes above at once.
DOKAN_API int DokanMain(DOKAN_OPTIONS* options, DOKAN_OPERATIONS* operations);

// Ends the mount served at `mount_point` by this process; its DokanMain then
// returns. Non-zero on success, 0 when nothing of ours is mounted there.
DOKAN_API int32_t DokanRemoveMountPoint(const char16_t* mount_point);

// An access token (see platform/winapi/token.h) for the process behind the
// request that `file_info` belongs to, valid while that callback runs; the
// caller closes it with CloseHandle. All bits set (INVALID_HANDLE_VALUE) when
// `file_info` is no request's.
DOKAN_API void* DokanOpenRequestorToken(DOKAN_FILE_INFO* file_info);

// The entry points' types, for resolving them by name.
using DokanMainFunction = int (*)(DOKAN_OPTIONS*, DOKAN_OPERATIONS*);
using DokanRemoveMountPointFunction = int32_t (*)(const char16_t*);
using DokanOpenRequestorTokenFunction = void* (*)(DOKAN_FILE_INFO*);
