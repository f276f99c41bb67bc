// The node tree's tables of cases, run through the binding's interfaces on
// any drive: the fake file system's, and the real facade's over in-memory
// servers. Each table starts from the user's private folder holding a.txt
// ("hello"), d/ and e/ (both empty), plus what its comment names.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dokan/nt_status.h"
#include "libdokan/open_context.h"
#include "libdokan/testing/test_drive.h"

namespace libdokan::testing {

// The drive and the user's folders; `exists` and `content` look at the file
// system behind the drive, a path given relative to the user's private
// folder with '/' between its parts.
struct TreeUnderTest {
  TestDrive& drive;
  std::string user;    // the private folder's name, "alice"
  std::string shared;  // a private folder of the user and another, "alice,bob"
  std::function<bool(const std::string& rel)> exists;
  std::function<std::string(const std::string& rel)> content;

  // The drive's path of a path in the user's private folder, given with
  // backslashes; the folder itself for "".
  std::string Path(const std::string& rel) const {
    return "\\private\\" + user + (rel.empty() ? "" : "\\" + rel);
  }
  std::u16string Path16(const std::string& rel) const {
    const std::string p = Path(rel);
    return std::u16string(p.begin(), p.end());
  }
};

// Every create disposition against a file, a directory, the folder and
// missing names; afterwards d/n1 and d/n3 are files and d/n2 a directory.
inline void RunDispositionTable(TreeUnderTest& t) {
  constexpr uint32_t kNotFound = dokan::STATUS_OBJECT_NAME_NOT_FOUND;
  constexpr uint32_t kDir = FILE_DIRECTORY_FILE;
  constexpr uint32_t kNonDir = FILE_NON_DIRECTORY_FILE;
  struct Case {
    const char* path;
    uint32_t disposition, options;
    uint32_t want;
    const char* content;  // of a.txt afterwards
    bool isDirectory;
  };
  const Case cases[] = {
      {"a.txt", FILE_OPEN, 0, 0, "hello", false},
      {"a.txt", FILE_OPEN_IF, 0, 0, "hello", false},
      {"a.txt", FILE_CREATE, 0, dokan::STATUS_OBJECT_NAME_COLLISION, "hello", false},
      {"a.txt", FILE_OPEN, kDir, dokan::STATUS_NOT_A_DIRECTORY, "hello", false},
      {"a.txt\\x", FILE_OPEN, 0, kNotFound, "hello", false},
      {"a.txt\\x", FILE_OVERWRITE_IF, 0, kNotFound, "hello", false},
      {"d", FILE_OPEN, kNonDir, dokan::STATUS_FILE_IS_A_DIRECTORY, "hello", false},
      {"d", FILE_CREATE, kDir, dokan::STATUS_OBJECT_NAME_COLLISION, "hello", false},
      {"d", FILE_OPEN, 0, 0, "hello", true},
      {"", FILE_OPEN, 0, 0, "hello", true},
      {"missing", FILE_OPEN, 0, kNotFound, "hello", false},
      {"missing", FILE_OVERWRITE, 0, kNotFound, "hello", false},
      {"no\\x", FILE_CREATE, 0, kNotFound, "hello", false},
      {"d\\n1", FILE_CREATE, 0, 0, "hello", false},
      {"d\\n2", FILE_OPEN_IF, kDir, 0, "hello", true},
      {"d\\n3", FILE_SUPERSEDE, 0, 0, "hello", false},
      {"a.txt", FILE_OVERWRITE_IF, 0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(t.Path(c.path) + " " + std::to_string(c.disposition));
    auto h = t.drive.Open(t.Path16(c.path), c.disposition, c.options);
    EXPECT_EQ(StatusOf(h->r.err), c.want) << h->r.err.Message();
    EXPECT_EQ(h->r.file != nullptr, c.want == 0);
    EXPECT_EQ(h->r.isDirectory, c.isDirectory);
    t.drive.Close(*h);
    EXPECT_EQ(t.content("a.txt"), c.content);
  }
  EXPECT_TRUE(t.exists("d/n1"));
  EXPECT_TRUE(t.exists("d/n3"));
  EXPECT_EQ(StatusOf(t.drive.Open(t.Path16("d\\n2"), FILE_OPEN, kNonDir)->r.err), dokan::STATUS_FILE_IS_A_DIRECTORY);
}

// Links a/up -> "../d", a/abs -> "/x", a/above -> "../../x",
// a/file -> "..\d\.\target.txt" (d/target.txt holds "T"), and loop1 and
// loop2 pointing at each other.
inline void RunSymlinkTable(TreeUnderTest& t) {
  struct Case {
    const char* path;
    uint32_t options;
    uint32_t want;
    bool isDirectory;
    uint32_t attributes;  // of the opened node, 0 when not checked
  };
  const Case cases[] = {
      {"a\\up", 0, 0, true, 0x10},
      {"a\\up\\target.txt", 0, 0, false, 0x80},
      {"a\\file", 0, 0, false, 0x80},
      {"a\\abs", 0, dokan::STATUS_NOT_SUPPORTED, false, 0},
      {"a\\above", 0, dokan::STATUS_NOT_SUPPORTED, false, 0},
      {"loop1", 0, dokan::STATUS_OBJECT_NAME_NOT_FOUND, false, 0},
      {"a\\up", kFileOpenReparsePoint, 0, true, 0x410},
      {"a\\file", kFileOpenReparsePoint, 0, false, 0x400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(t.Path(c.path));
    auto h = t.drive.Open(t.Path16(c.path), FILE_OPEN, c.options);
    EXPECT_EQ(StatusOf(h->r.err), c.want) << h->r.err.Message();
    EXPECT_EQ(h->r.isDirectory, c.isDirectory);
    if (c.attributes != 0) {
      auto [st, err] = h->r.file->GetFileInformation(t.drive.ctx, h->fi());
      ASSERT_TRUE(st.has_value()) << err.Message();
      EXPECT_EQ(st->FileAttributes, c.attributes);
      if (c.attributes & 0x400) {
        EXPECT_EQ(st->ReparsePointTag, 0xa000000cu);
      }
    }
    t.drive.Close(*h);
  }
}

// With d/b.txt ("B") and the shared folder in place.
inline void RunRenameTable(TreeUnderTest& t) {
  struct Case {
    const char* from;
    bool toShared;  // the target is in the shared folder
    const char* to;
    bool replace;
    uint32_t want;
    const char* there;  // a path in the user's folder that exists afterwards
  };
  const Case cases[] = {
      {"a.txt", false, "d\\b.txt", false, dokan::STATUS_OBJECT_NAME_COLLISION, "a.txt"},
      {"a.txt", true, "a.txt", false, dokan::STATUS_NOT_SAME_DEVICE, "a.txt"},
      {"a.txt", true, "a.txt", true, dokan::STATUS_NOT_SAME_DEVICE, "a.txt"},
      // A failed parent open passes its error on, mapped.
      {"a.txt", false, "x\\a.txt", false, dokan::STATUS_OBJECT_NAME_NOT_FOUND, "a.txt"},
      {"a.txt", false, "d\\b.txt", true, 0, "d/b.txt"},
      {"e", false, "d\\e2", false, 0, "d/e2"},
      {"d", false, "*", false, dokan::STATUS_OBJECT_NAME_NOT_FOUND, "d"},
  };
  for (const Case& c : cases) {
    const std::string to = c.toShared ? "\\private\\" + t.shared + "\\" + c.to : t.Path(c.to);
    SCOPED_TRACE(t.Path(c.from) + " -> " + to);
    auto src = t.drive.Open(t.Path16(c.from));
    ASSERT_TRUE(src->r.err.ok()) << src->r.err.Message();
    base::Error err = t.drive.fs->MoveFile(t.drive.ctx, src->r.file, src->fi(), to, c.replace);
    EXPECT_EQ(StatusOf(err), c.want) << err.Message();
    t.drive.Close(*src);
    EXPECT_TRUE(t.exists(c.there));
  }
  EXPECT_EQ(t.content("d/b.txt"), "hello");
}

}  // namespace libdokan::testing
