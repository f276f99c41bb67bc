// Files for the targets that read the file system's own stored files: one
// temporary folder per process, removed at exit, and a plain write of the
// input (the fuzzer needs no crash safety, only the bytes in place).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "ioutil/fs.h"

namespace fuzz {

inline const std::string& TempFolder() {
  static const auto* dir = [] {
    auto* d = new std::string(*ioutil::TempDir("", "fuzz-files-"));
    std::atexit([] { (void)ioutil::RemoveAll(TempFolder()); });
    return d;
  }();
  return *dir;
}

inline void PutFile(const std::string& path, std::span<const uint8_t> in) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  if (!in.empty()) Check(std::fwrite(in.data(), 1, in.size(), f) == in.size());
  Check(std::fclose(f) == 0);
}

// An ordinal journal in `dir` that holds one record, the input, at ordinal 1.
inline void PutOneRecordJournal(const std::string& dir, std::span<const uint8_t> in) {
  Check(ioutil::MkdirAll(dir, 0700).ok());
  PutFile(dir + "/EARLIEST", base::AsBytes("0000000000000001"));
  PutFile(dir + "/LATEST", base::AsBytes("0000000000000001"));
  PutFile(dir + "/0000000000000001", in);
}

}  // namespace fuzz
