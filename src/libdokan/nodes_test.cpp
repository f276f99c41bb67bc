/*
 * Checks how entries, errors and placeholder nodes appear on the Dokan side of the drive. Tables
 * of cases go through eiToStat, errToDokan and the name helpers, and the results are compared with
 * literal attributes, NTSTATUS values and errno numbers. The placeholder nodes are called directly
 * with a FileInfo built from null pointers, so no mounted drive takes part.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/context.h"
#include "dokan/nt_status.h"
#include "ioutil/errors.h"
#include "libdokan/convert.h"
#include "libdokan/folder.h"
#include "libdokan/placeholders.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/username/normalized_username.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "platform/dokan1/dokan.h"
#include "platform/dokan1/status.h"
#include "protocol/oxbeam1/identifiers.h"
#include "tarnblock/bserver_errors.h"
#include "tarnhash/errors.h"
#include "tarnmd/server_errors.h"

namespace libdokan {
namespace {

// Gives 0xFFFFFFFF when the error is not an NtStatus. A dynamic_cast of a null pointer yields
// null, so an error that holds nothing ends there too; tests that expect success therefore check
// ok() instead.
uint32_t StatusValue(const base::Error& err) {
  const auto* s = dynamic_cast<const dokan::NtStatus*>(err.get());
  return s ? s->value() : 0xFFFFFFFF;
}

// Built once, on first use. The static keeps the returned reference valid for every test.
const base::Context& Bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

TEST(ConvertTest, EntryInformation) {
  struct Case {
    libtarn::EntryType type;
    uint32_t attributes;
    uint32_t tag;
  };
  // File and Exec give the same attributes, so the executable bit does not show. Only the symbolic
  // link carries a reparse tag. The cast value 9 is no listed type: it must still give a stat,
  // with zero attributes, and not an error.
  const Case cases[] = {{libtarn::EntryType::File, 0x80, 0},
                        {libtarn::EntryType::Exec, 0x80, 0},
                        {libtarn::EntryType::Dir, 0x10, 0},
                        {libtarn::EntryType::Sym, 0x400, 0xa000000c},
                        {static_cast<libtarn::EntryType>(9), 0, 0}};
  for (const Case& c : cases) {
    libtarn::EntryInfo ei;
    ei.Type = c.type;
    ei.Size = 42;
    // 2000 seconds and 123 nanoseconds: the odd tail would be lost if the conversion rounded to a
    // coarser unit. Mtime and Ctime differ so that swapped fields would show.
    ei.Mtime = 2'000'000'000'123;
    ei.Ctime = 1'000'000'000'000;
    auto [st, err] = eiToStat(ei, {});
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(err.ok());
    EXPECT_EQ(st->FileAttributes, c.attributes);
    EXPECT_EQ(st->ReparsePointTag, c.tag);
    EXPECT_EQ(st->FileSize, 42);
    EXPECT_EQ(st->LastWrite.UnixNano(), ei.Mtime);
    // The entry is given no access time here, so the modification time is expected in its place.
    EXPECT_EQ(st->LastAccess.UnixNano(), ei.Mtime);
    EXPECT_EQ(st->Creation.UnixNano(), ei.Ctime);
    EXPECT_EQ(st->NumberOfLinks, 0u);
  }
  // An error passed in wins over the entry: no stat comes back, and the error is already mapped to
  // its status.
  auto [st, err] = eiToStat({}, libtarn::NoSuchNameError("x"));
  EXPECT_FALSE(st.has_value());
  EXPECT_EQ(StatusValue(err), dokan::STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(ConvertTest, ErrorsMapByExactType) {
  // The text sounds like an access error on purpose. It must pass through unchanged, which shows
  // that the message plays no part in the mapping.
  const base::Error plain = base::NewError("write access");
  const base::Error wrapped = base::Wrap(libtarn::NoSuchNameError("x"));
  struct Case {
    base::Error in;
    uint32_t status;  // 0xFFFFFFFF: passed through unchanged
  };
  // Most types count only when they are the outermost error: a bare DirNotEmptyError is mapped,
  // the same one wrapped is not. The disk-full family is looked for inside the wrapping as well,
  // and there the errno decides: ENOSPC becomes STATUS_DISK_FULL, while EIO in an otherwise equal
  // PathError passes through.
  const Case cases[] = {
      {tarnmd::ServerErrorUnauthorized(), dokan::STATUS_ACCESS_DENIED},
      {libtarn::NoSuchUserError("bob"), dokan::STATUS_OBJECT_NAME_NOT_FOUND},
      {libtarn::NoSuchNameError("x"), dokan::STATUS_OBJECT_NAME_NOT_FOUND},
      {libtarn::NameExistsError("x"), dokan::STATUS_OBJECT_NAME_COLLISION},
      {libtarn::InvalidEntryNameError(".."), dokan::STATUS_OBJECT_NAME_INVALID},
      {libtarn::NameTooLongError(std::string(256, 'n'), 255), dokan::STATUS_NAME_TOO_LONG},
      {libtarn::DirNotEmptyError("d"), dokan::STATUS_DIRECTORY_NOT_EMPTY},
      {libtarn::MoveIntoOwnSubdirError("d"), dokan::STATUS_INVALID_PARAMETER},
      {libtarn::NotDirError(libtarn::path()), dokan::STATUS_NOT_A_DIRECTORY},
      {libtarn::NotFileError(libtarn::path()), dokan::STATUS_FILE_IS_A_DIRECTORY},
      {libtarn::FileTooBigError(libtarn::path(), 1, 0), dokan::STATUS_FILE_TOO_LARGE},
      {libtarn::DirTooBigError(libtarn::path(), 524289, 524288), dokan::STATUS_DISK_FULL},
      {base::Wrap(libtarn::DirNotEmptyError("d")), 0xFFFFFFFF},
      {base::Wrap(base::Error(libtarn::ErrDiskLimitTimeout())), dokan::STATUS_DISK_FULL},
      {base::Wrap(ioutil::PathError("write", "/j/data", ENOSPC), "failed to write file"), dokan::STATUS_DISK_FULL},
      {base::Wrap(ioutil::PathError("write", "/j/data", EIO), "failed to write file"), 0xFFFFFFFF},
      {wrapped, 0xFFFFFFFF},
      {plain, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.Message());
    const base::Error out = errToDokan(c.in);
    EXPECT_EQ(StatusValue(out), c.status);
    // The sentinel alone only says that the result has no status. Comparing with the input also
    // proves that the same error came back, not some other unmapped one.
    if (c.status == 0xFFFFFFFF) {
      EXPECT_EQ(out, c.in);
    }
  }
  // Success must stay success and not turn into a status.
  EXPECT_TRUE(errToDokan({}).ok());
}

// The whole way of a failure to a program: the file system's error, the
// status the drive answers (errToDokan, then the binding's errToNT), and the
// errno the library gives the program for it. Only the access family is
// access denied; a program can tell "you may not" from "it could not be read".
TEST(ConvertTest, EveryFailureReachesProgramsWithItsErrno) {
  const libob::NormalizedUsername alice = libob::NewNormalizedUsername("alice");
  const oxbeam1::CanonicalTlfName bobs("bob");
  struct Case {
    const char* what;
    base::Error in;
    uint32_t status;
    int err;
  };
  // Many rows are wrapped, as errors arrive from deeper layers. The row with a plain dial error
  // has only its text to go by and must end as EIO, not EACCES: a failure that is not recognised
  // may not look like a refusal.
  const Case cases[] = {
      {"unauthorized", base::Wrap(tarnmd::ServerErrorUnauthorized()), dokan::STATUS_ACCESS_DENIED, EACCES},
      {"no server write access", tarnmd::ServerErrorWriteAccess(), dokan::STATUS_ACCESS_DENIED, EACCES},
      {"no read access", base::Wrap(libtarn::ReadAccessError(alice, "f", bobs, tlf::Type::Private)), dokan::STATUS_ACCESS_DENIED, EACCES},
      {"no write access", base::Wrap(libtarn::WriteAccessError(alice, "f", bobs, tlf::Type::Private)), dokan::STATUS_ACCESS_DENIED, EACCES},
      {"no block permission", base::Wrap(tarnblock::BServerErrorNoPermission()), dokan::STATUS_ACCESS_DENIED,
       EACCES},
      {"no session", libtarn::NoCurrentSessionError(), dokan::STATUS_ACCESS_DENIED, EACCES},
      {"login required", base::Wrap(libob::LoginRequiredError()), dokan::STATUS_ACCESS_DENIED, EACCES},
      {"rekey needed", libtarn::NeedSelfRekeyError(), dokan::STATUS_ACCESS_DENIED, EACCES},
      {"corrupt block", base::Wrap(tarnhash::HashMismatchError({}, {})), dokan::STATUS_DEVICE_DATA_ERROR, EIO},
      {"bad block data", base::Wrap(libtarn::BadDataError()), dokan::STATUS_DEVICE_DATA_ERROR, EIO},
      {"missing block", base::Wrap(tarnblock::BServerErrorBlockNonExistent()), dokan::STATUS_DEVICE_DATA_ERROR,
       EIO},
      {"unreadable block", base::Wrap(libtarn::NoSuchBlockError()), dokan::STATUS_DEVICE_DATA_ERROR, EIO},
      {"servers gone", base::NewError("dial tcp: connection refused"), dokan::STATUS_UNEXPECTED_IO_ERROR, EIO},
      {"a deadline", base::Wrap(base::DeadlineExceeded()), dokan::STATUS_IO_TIMEOUT, ETIMEDOUT},
      {"a timeout", base::Wrap(libob::TimeoutError()), dokan::STATUS_IO_TIMEOUT, ETIMEDOUT},
      {"over quota", base::Wrap(tarnblock::BServerErrorOverQuota("", 2, 1, false)),
       dokan::STATUS_DISK_QUOTA_EXCEEDED, EDQUOT},
      {"full disk", base::Wrap(ioutil::PathError("write", "/j/data", ENOSPC)), dokan::STATUS_DISK_FULL, ENOSPC},
      {"too big", libtarn::FileTooBigError(libtarn::path(), 1, 0), dokan::STATUS_FILE_TOO_LARGE, EFBIG},
      {"no such name", libtarn::NoSuchNameError("x"), dokan::STATUS_OBJECT_NAME_NOT_FOUND, ENOENT},
      {"no nodes kept", NoRootNode(), dokan::STATUS_NOT_SUPPORTED, EOPNOTSUPP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.in.Message());
    // The order matters: errToDokan maps the errors it knows and leaves the others as they are,
    // then errToNT must find a status for whatever is left. That is why wrapped errors, which the
    // test above sees pass through, have a definite status here.
    const uint32_t status = dokan::errToNT(errToDokan(c.in));
    EXPECT_EQ(status, c.status);
    // NTSTATUS is a signed 32-bit type and failure codes have the top bit set, so the unsigned
    // value is cast back before the lookup.
    EXPECT_EQ(dokan1::ErrnoFromNtStatus(static_cast<NTSTATUS>(status)), c.err);
  }
}

TEST(ConvertTest, NameHelpers) {
  // The two contexts differ in the upper-case flag alone, so a different answer below can come
  // only from it.
  openContext upper{dokan::FileInfo(nullptr, nullptr), {}, kMaxRedirections, true};
  openContext plain = upper;
  plain.isUppercasePath = false;
  // A candidate needs both the flag and a name that lower-casing changes. "foo" is already lower
  // case, so trying it again would gain nothing, and the empty string says there is no candidate.
  EXPECT_EQ(lowerTranslateCandidate(upper, "FOO"), "foo");
  EXPECT_EQ(lowerTranslateCandidate(upper, "foo"), "");
  EXPECT_EQ(lowerTranslateCandidate(plain, "FOO"), "");
  // The first letter is kept and the rest is lowered, across the space too: "FOLDER" becomes
  // "folder", not "Folder".
  EXPECT_EQ(altCase("NEW FOLDER"), "New folder");
  EXPECT_EQ(altCase(""), "");
  EXPECT_EQ(lpcwstrToString(nullptr), "");
  EXPECT_EQ(lpcwstrToString(u"Neuer Ordner"), "Neuer Ordner");
}

// EmptyFolder overrides only open, GetFileInformation and FindFiles, so the calls below reach the
// defaults it inherits. A refused read or write must also report zero bytes.
TEST(PlaceholderTest, DefaultsDenyWithNoBytes) {
  auto folder = std::make_shared<EmptyFolder>();
  const dokan::FileInfo fi(nullptr, nullptr);
  uint8_t buf[4];
  auto [n, err] = folder->ReadFile(Bg(), fi, buf, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(StatusValue(err), dokan::STATUS_ACCESS_DENIED);
  auto [w, werr] = folder->WriteFile(Bg(), fi, buf, 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(StatusValue(werr), dokan::STATUS_ACCESS_DENIED);
  EXPECT_EQ(StatusValue(folder->LockFile(Bg(), fi, 0, 1)), dokan::STATUS_ACCESS_DENIED);
  EXPECT_EQ(StatusValue(folder->CanDeleteDirectory(Bg(), fi)), dokan::STATUS_ACCESS_DENIED);
  // The descriptor is written into this buffer, so the vector has to outlive sd. Reading the
  // security succeeds although setting it is refused.
  std::vector<uint8_t> sd_buf(256);
  winacl::SecurityDescriptor sd(sd_buf);
  EXPECT_TRUE(folder->GetFileSecurity(Bg(), fi, 0x1, sd).ok());
  EXPECT_GT(sd.Size(), 20);
  EXPECT_EQ(StatusValue(folder->SetFileSecurity(Bg(), fi, 0x1, sd)), dokan::STATUS_ACCESS_DENIED);
}

TEST(PlaceholderTest, EmptyFolderOpensOnlyItself) {
  // It has to be owned by a shared_ptr, because open hands out shared_from_this; on a folder made
  // on the stack that call would throw.
  auto folder = std::make_shared<EmptyFolder>();
  struct Case {
    std::vector<std::string> path;
    uint32_t options;
    uint32_t want;  // 0: opens itself
  };
  // An empty path means the folder itself. It opens with no options or when a directory is asked
  // for, and is refused when the caller insists on a non-directory. A name below it is not found.
  const Case cases[] = {{{}, 0, 0},
                        {{}, FILE_DIRECTORY_FILE, 0},
                        {{}, FILE_NON_DIRECTORY_FILE, dokan::STATUS_FILE_IS_A_DIRECTORY},
                        {{"x"}, 0, dokan::STATUS_OBJECT_NAME_NOT_FOUND}};
  for (const Case& c : cases) {
    openContext oc{dokan::FileInfo(nullptr, nullptr), {}, kMaxRedirections, false};
    oc.cd.CreateOptions = c.options;
    OpenResult r = folder->open(Bg(), oc, c.path);
    if (c.want == 0) {
      EXPECT_EQ(r.file, folder);
      EXPECT_TRUE(r.isDirectory);
      EXPECT_TRUE(r.err.ok());
    } else {
      EXPECT_EQ(r.file, nullptr);
      EXPECT_EQ(StatusValue(r.err), c.want);
    }
  }
  // The callback counts entries, so zero together with an ok result tells an empty listing from a
  // failed one.
  int listed = 0;
  EXPECT_TRUE(folder->FindFiles(Bg(), dokan::FileInfo(nullptr, nullptr), "",
                                [&](const dokan::NamedStat&) { ++listed; return base::Error(); })
                  .ok());
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(folder->GetFileInformation(Bg(), dokan::FileInfo(nullptr, nullptr)).first->FileAttributes, 0x10u);
}

TEST(PlaceholderTest, AliasAndTextFile) {
  Alias alias("alice,bob");
  auto [ast, aerr] = alias.GetFileInformation(Bg(), dokan::FileInfo(nullptr, nullptr));
  // 0x410 is the directory bit 0x10 joined with the reparse point bit 0x400.
  EXPECT_EQ(ast->FileAttributes, 0x410u);
  EXPECT_EQ(ast->ReparsePointTag, 0xa000000cu);
  EXPECT_EQ(alias.canon(), "alice,bob");

  // The file keeps a pointer to the clock, so the clock is declared first and destroyed last.
  base::FakeClock clock(base::Time::FromUnix(77));
  stringFile text("hello", clock);
  auto [st, err] = text.GetFileInformation(Bg(), dokan::FileInfo(nullptr, nullptr));
  // 0x81 is the normal bit 0x80 joined with the read-only bit 0x01.
  EXPECT_EQ(st->FileAttributes, 0x81u);
  EXPECT_EQ(st->FileSize, 5);
  EXPECT_EQ(st->LastWrite, base::Time::FromUnix(77));
  struct Case {
    int64_t offset;
    size_t room;
    std::string want;
  };
  // "hello" has 5 bytes. Offset 3 leaves 2 of them however large the buffer is; offset 1 with room
  // for 2 is cut by the buffer. Offsets 5 and 9, at and past the end, give zero bytes without an
  // error.
  for (const Case& c : {Case{0, 16, "hello"}, Case{3, 16, "lo"}, Case{1, 2, "el"}, Case{5, 16, ""},
                        Case{9, 16, ""}}) {
    std::string buf(c.room, '\0');
    auto [n, rerr] = text.ReadFile(Bg(), dokan::FileInfo(nullptr, nullptr),
                                   {reinterpret_cast<uint8_t*>(buf.data()), buf.size()}, c.offset);
    EXPECT_TRUE(rerr.ok());
    EXPECT_EQ(buf.substr(0, static_cast<size_t>(n)), c.want) << c.offset;
  }
}

}  // namespace
}  // namespace libdokan
