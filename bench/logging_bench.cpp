// The cost of a log line: a disabled DEBUG line with context tags, and enabled
// lines into the log file from 1, 8 and 64 threads, beside a plain buffered
// write of a line of the same length.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/context.h"
#include "logger/setup.h"
#include "logger/standard.h"
#include "logger/tags.h"
#include "logging/log_backend.h"
#include "logging/registry.h"

namespace {

constexpr base::ContextKey<std::string> kRequestKey{"request"};
constexpr base::ContextKey<std::string> kFolderKey{"folder"};

base::Context TaggedContext() {
  base::Context ctx = base::Context::Background()
                          .WithValue(kRequestKey, std::string("4f2a9c"))
                          .WithValue(kFolderKey, std::string("private/alice,bob"));
  return logger::NewContextWithLogTags(
      ctx, {{logger::TagKey(kRequestKey), "REQ"}, {logger::TagKey(kFolderKey), "TLF"}});
}

const std::string& BenchDir() {
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "logging_bench.XXXXXX").string();
    auto* path = new std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(BenchDir(), ec);
    });
    return path;
  }();
  return *dir;
}

// A module at INFO: its DEBUG lines are disabled.
void BM_DisabledDebugWithTags(benchmark::State& state) {
  static auto log = logger::New("bench-disabled");
  logging::SetLevel(logging::INFO, "bench-disabled");
  const base::Context ctx = TaggedContext();
  int64_t i = 0;
  for (auto _ : state) {
    log->CDebugf(ctx, "fetched block %d of %s", i++, "folder");
  }
}
BENCHMARK(BM_DisabledDebugWithTags);

void BM_DisabledDebugPlain(benchmark::State& state) {
  static auto log = logger::New("bench-disabled");
  logging::SetLevel(logging::INFO, "bench-disabled");
  int64_t i = 0;
  for (auto _ : state) {
    log->Debug("fetched block %d of %s", i++, "folder");
  }
}
BENCHMARK(BM_DisabledDebugPlain);

// Enabled lines formatted in full and handed to a writer that drops them:
// what the line costs outside the file.
void BM_EnabledLinesDiscarded(benchmark::State& state) {
  struct Discard : logging::Writer {
    base::Error Write(std::string_view) override { return {}; }
  };
  static auto log = logger::New("bench-discard");
  if (state.thread_index() == 0) {
    log->Configure("file", false, "");
    logging::SetBackend(std::make_shared<logging::LogBackend>(std::make_shared<Discard>(), "", 0));
  }
  const base::Context ctx = TaggedContext();
  int64_t i = 0;
  for (auto _ : state) {
    log->CInfof(ctx, "fetched block %d of %s", i++, "folder");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnabledLinesDiscarded)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// Every enabled line is formatted ("file" format, with tags) and written to
// the log file, which rotates at 64 MiB and keeps two files.
void BM_EnabledLinesToFile(benchmark::State& state) {
  static std::once_flag once;
  static std::shared_ptr<logger::Standard> log;
  std::call_once(once, [] {
    log = logger::New("bench-file");
    const std::string path = BenchDir() + "/tarn.log";
    log->Configure("file", false, path);
    if (base::Error err = logger::SetLogFileConfig(
            {.Path = path, .MaxSize = int64_t{64} << 20, .MaxKeepFiles = 2})) {
      std::fprintf(stdout, "log file: %s\n", err.Message().c_str());
    }
  });
  const base::Context ctx = TaggedContext();
  int64_t i = 0;
  for (auto _ : state) {
    log->CInfof(ctx, "fetched block %d of %s", i++, "folder");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnabledLinesToFile)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// The same number of bytes a line, written through stdio's buffer.
void BM_PlainBufferedWrite(benchmark::State& state) {
  static FILE* out = std::fopen((BenchDir() + "/plain.log").c_str(), "a");
  static const std::string line =
      "2017-08-15T14:08:27.004211-07:00 - [INFO bench-file logging_bench.cpp:88] 1f4 fetched block 12 of folder "
      "[tags:REQ=4f2a9c,TLF=private/alice,bob]\n";
  for (auto _ : state) {
    std::fwrite(line.data(), 1, line.size(), out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainBufferedWrite)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace
