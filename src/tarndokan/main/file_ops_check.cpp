// file_ops_check: a seeded random mix of writes, truncates and reads on one
// file in a folder, checked against an in-memory copy of what the file must
// hold. Writes land anywhere up to a size limit, leaving holes and extending
// the file; truncates cut the file down or extend it, by small or large
// steps; reads are compared byte for byte, and after every operation the
// size is checked through fstat, stat and lseek(SEEK_END). Runs may close and
// reopen the file every N operations, flush it after each write, and have
// another thread sync the folder after every operation (through a file of
// its own, so that the kernel lets the operations go on meanwhile), so
// that syncs overlap the operations that follow.
//
// --replay=FILE runs the operations a case file lists instead, in order and
// from an empty file, with the first seed's bytes: one a line, in hex,
// `write OFFSET LENGTH SIZE`, `read OFFSET LENGTH SIZE` or
// `truncate FROM TO SIZE`, where SIZE is the file's size before it; lines
// of other operations (`skip ...`) and lines that start with `#` are passed
// over.
//
// Usage: file_ops_check [--seeds=FIRST:COUNT] [--ops=N] [--reopen=N]
//                       [--flush=none|fsync|fdatasync] [--truncates=mixed|small]
//                       [--syncer] [--max-size=BYTES] [--replay=FILE] DIR
// Exits 0 when every seed holds, 1 at the first mismatch or failed call
// (with the seed, the operation and the last operations before it), and 2
// on a bad argument or case file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum class Flush { kNone, kFsync, kFdatasync };
enum class Truncates { kMixed, kSmall };

// One operation of a case file.
struct Listed {
  enum class Kind { kWrite, kRead, kTruncate } kind;
  uint64_t off;  // a truncate's new size
  uint64_t len;
  uint64_t sizeBefore;
  uint64_t line;
};

struct Options {
  uint64_t firstSeed = 1;
  uint64_t seeds = 1;
  uint64_t ops = 2000;
  uint64_t reopenEvery = 0;
  Flush flush = Flush::kNone;
  Truncates truncates = Truncates::kMixed;
  bool syncer = false;
  uint64_t maxSize = 256 * 1024;
  std::string replay;  // a case file to run instead of the random mix
  std::vector<Listed> listed;
  std::string dir;
};

// Up to this many bytes per write or read.
constexpr uint64_t kMaxIoBytes = 64 * 1024;
// A small truncate moves the end by at most this much.
constexpr uint64_t kSmallStep = 4096;
// Operations shown before a failure.
constexpr size_t kHistory = 40;

std::optional<uint64_t> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
  return buf;
}

uint64_t SizeAfter(const Listed& op) {
  switch (op.kind) {
    case Listed::Kind::kWrite: return std::max(op.sizeBefore, op.off + op.len);
    case Listed::Kind::kRead: return op.sizeBefore;
    case Listed::Kind::kTruncate: return op.off;
  }
  return op.sizeBefore;
}

std::optional<uint64_t> ParseHex(std::string_view text) {
  if (text.size() < 3 || text.substr(0, 2) != "0x") return std::nullopt;
  uint64_t value = 0;
  for (char c : text.substr(2)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

// The operations of the case file at `path`, each within `maxSize`; none,
// with the reason on stderr, when a line is not one of them.
std::optional<std::vector<Listed>> ReadCase(const std::string& path, uint64_t maxSize) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "file_ops_check: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  std::vector<Listed> ops;
  std::string text;
  for (uint64_t line = 1; std::getline(in, text); ++line) {
    std::istringstream words(text);
    std::string name, a, b, c, extra;
    if (!(words >> name) || name == "skip" || name[0] == '#') continue;
    words >> a >> b >> c;
    std::optional<uint64_t> x = ParseHex(a), y = ParseHex(b), z = ParseHex(c);
    Listed op{Listed::Kind::kWrite, 0, 0, 0, line};
    bool ok = x && y && z && !(words >> extra);
    if (ok && name == "write") {
      op = {Listed::Kind::kWrite, *x, *y, *z, line};
      ok = *y >= 1 && *x < maxSize && *y <= maxSize - *x;
    } else if (ok && name == "read") {
      op = {Listed::Kind::kRead, *x, *y, *z, line};
      ok = *y >= 1 && *y <= maxSize;
    } else if (ok && name == "truncate") {
      op = {Listed::Kind::kTruncate, *y, 0, *z, line};
      ok = *y <= maxSize;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "file_ops_check: %s:%" PRIu64 ": not an operation within %" PRIu64 " bytes: %s\n",
                   path.c_str(), line, maxSize, text.c_str());
      return std::nullopt;
    }
    // Each size before is what the operations before it leave.
    if (!ops.empty() && op.sizeBefore != SizeAfter(ops.back())) {
      std::fprintf(stderr, "file_ops_check: %s:%" PRIu64 ": the size before is %s, the operations before leave %s\n",
                   path.c_str(), line, Hex(op.sizeBefore).c_str(), Hex(SizeAfter(ops.back())).c_str());
      return std::nullopt;
    }
    ops.push_back(op);
  }
  return ops;
}

// Sets the number `n` from `text` when it is one in [lo, hi].
bool SetNumber(std::string_view text, uint64_t lo, uint64_t hi, uint64_t& n) {
  std::optional<uint64_t> v = ParseNumber(text);
  if (!v || *v < lo || *v > hi) return false;
  n = *v;
  return true;
}

bool ParseFlag(std::string_view arg, Options& o) {
  if (arg == "--syncer") {
    o.syncer = true;
    return true;
  }
  const size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = arg.substr(0, eq);
  const std::string_view v = arg.substr(eq + 1);
  if (name == "--seeds") {
    const size_t colon = v.find(':');
    if (colon == std::string_view::npos) {
      o.seeds = 1;
      return SetNumber(v, 0, UINT64_MAX, o.firstSeed);
    }
    return SetNumber(v.substr(0, colon), 0, UINT64_MAX, o.firstSeed) &&
           SetNumber(v.substr(colon + 1), 1, UINT64_MAX - o.firstSeed, o.seeds);
  }
  if (name == "--ops") return SetNumber(v, 0, UINT64_MAX, o.ops);
  if (name == "--reopen") return SetNumber(v, 0, UINT64_MAX, o.reopenEvery);
  if (name == "--max-size") return SetNumber(v, 1, uint64_t{1} << 32, o.maxSize);
  if (name == "--replay") {
    o.replay = v;
    return !v.empty();
  }
  if (name == "--flush") {
    if (v == "none") o.flush = Flush::kNone;
    else if (v == "fsync") o.flush = Flush::kFsync;
    else if (v == "fdatasync") o.flush = Flush::kFdatasync;
    else return false;
    return true;
  }
  if (name == "--truncates") {
    if (v == "mixed") o.truncates = Truncates::kMixed;
    else if (v == "small") o.truncates = Truncates::kSmall;
    else return false;
    return true;
  }
  return false;
}

std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, 2) == "--") {
      if (!ParseFlag(arg, o)) {
        std::fprintf(stderr, "file_ops_check: bad argument %s\n", argv[i]);
        return std::nullopt;
      }
    } else if (o.dir.empty()) {
      o.dir = arg;
    } else {
      std::fprintf(stderr, "file_ops_check: more than one folder given\n");
      return std::nullopt;
    }
  }
  if (o.dir.empty()) {
    std::fprintf(stderr, "file_ops_check: no folder given\n");
    return std::nullopt;
  }
  if (!o.replay.empty()) {
    std::optional<std::vector<Listed>> listed = ReadCase(o.replay, o.maxSize);
    if (!listed) return std::nullopt;
    o.listed = std::move(*listed);
    o.seeds = 1;
    o.ops = o.listed.size();
  }
  return o;
}

// Syncs the file at `path`, and with it its folder, on a thread of its own
// each time it is told that something changed, until stopped.
class Syncer {
 public:
  explicit Syncer(const std::string& path) : thread_([this, path] { Loop(path); }) {}
  ~Syncer() { (void)Stop(); }
  Syncer(const Syncer&) = delete;
  Syncer& operator=(const Syncer&) = delete;

  void Changed() {
    {
      std::lock_guard lock(mu_);
      ++changes_;
    }
    wake_.notify_one();
  }

  // The first failure, empty when every sync held.
  std::string Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void Loop(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
      error_ = std::string("syncer open failed: ") + std::strerror(errno);
      return;
    }
    uint64_t synced = 0;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stop_ || changes_ != synced; });
        if (stop_) break;
        synced = changes_;
      }
      if (fsync(fd) != 0) {
        error_ = std::string("syncer fsync failed: ") + std::strerror(errno);
        break;
      }
    }
    close(fd);
  }

  std::mutex mu_;
  std::condition_variable wake_;
  uint64_t changes_ = 0;
  bool stop_ = false;
  std::string error_;
  // Last: it starts once the rest exists.
  std::thread thread_;
};

// One seed's run on its own file.
class Run {
 public:
  Run(const Options& o, uint64_t seed)
      : o_(o), seed_(seed), rng_(seed), path_(o.dir + "/file_ops_check." + std::to_string(seed)) {}
  ~Run() {
    if (fd_ >= 0) close(fd_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // True when the whole run matched the model.
  bool Go() {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd_ < 0) return CallFailed("open");
    std::optional<Syncer> syncer;
    if (o_.syncer) syncer.emplace(path_ + ".syncer");
    for (op_ = 1; op_ <= o_.ops; ++op_) {
      if (!Step()) return false;
      if (syncer) syncer->Changed();
      if (o_.reopenEvery != 0 && op_ % o_.reopenEvery == 0 && !Reopen()) return false;
    }
    if (syncer) {
      if (std::string err = syncer->Stop(); !err.empty()) return Mismatch(err);
      if (unlink((path_ + ".syncer").c_str()) != 0) return CallFailed("unlink");
    }
    if (!Reopen() || !CheckWholeFile()) return false;
    close(fd_);
    fd_ = -1;
    if (unlink(path_.c_str()) != 0) return CallFailed("unlink");
    return true;
  }

 private:
  uint64_t Uniform(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
  uint64_t Size() const { return model_.size(); }

  bool Step() {
    if (!o_.listed.empty()) return StepListed(o_.listed[op_ - 1]) && CheckSize();
    const uint64_t pick = Uniform(0, 99);
    bool ok = pick < 35 ? Write() : pick < 65 ? Truncate() : Read();
    return ok && CheckSize();
  }

  // A case's first operation may find a file of some size, the end of a
  // longer run: the empty file is extended to it first.
  bool StepListed(const Listed& op) {
    if (op_ == 1 && op.sizeBefore != Size() && !TruncateTo(op.sizeBefore)) return false;
    Note("line " + std::to_string(op.line));
    switch (op.kind) {
      case Listed::Kind::kWrite: return WriteAt(op.off, op.len);
      case Listed::Kind::kRead: return ReadAt(op.off, op.len);
      case Listed::Kind::kTruncate: return TruncateTo(op.off);
    }
    return false;
  }

  bool Write() {
    // Over the end, at it, or into the file.
    const uint64_t where = Uniform(0, 3);
    uint64_t off = where == 0 ? std::min(Size() + Uniform(0, kMaxIoBytes), o_.maxSize - 1)
                   : where == 1 ? std::min(Size(), o_.maxSize - 1)
                                : Uniform(0, o_.maxSize - 1);
    const uint64_t len = std::min(Uniform(1, kMaxIoBytes), o_.maxSize - off);
    return WriteAt(off, len);
  }

  bool WriteAt(uint64_t off, uint64_t len) {
    Note("write off=" + Hex(off) + " len=" + Hex(len) + " size=" + Hex(Size()));
    std::vector<uint8_t> data(len);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng_());
    const ssize_t n = pwrite(fd_, data.data(), len, static_cast<off_t>(off));
    if (n < 0) return CallFailed("pwrite");
    if (static_cast<uint64_t>(n) != len) return Mismatch("pwrite wrote " + Hex(static_cast<uint64_t>(n)));
    if (off + len > Size()) model_.resize(off + len, 0);
    std::copy(data.begin(), data.end(), model_.begin() + static_cast<ptrdiff_t>(off));
    return FlushAfterWrite();
  }

  bool FlushAfterWrite() {
    if (o_.flush == Flush::kFsync && fsync(fd_) != 0) return CallFailed("fsync");
    if (o_.flush == Flush::kFdatasync && fdatasync(fd_) != 0) return CallFailed("fdatasync");
    return true;
  }

  uint64_t TruncateTarget() {
    const bool down = Uniform(0, 1) == 0;
    if (o_.truncates == Truncates::kSmall) {
      const uint64_t step = Uniform(1, kSmallStep);
      return down ? Size() - std::min(step, Size()) : std::min(Size() + step, o_.maxSize);
    }
    return down ? Uniform(0, Size()) : Uniform(Size(), o_.maxSize);
  }

  bool Truncate() { return TruncateTo(TruncateTarget()); }

  bool TruncateTo(uint64_t to) {
    Note("truncate to=" + Hex(to) + " size=" + Hex(Size()));
    if (ftruncate(fd_, static_cast<off_t>(to)) != 0) return CallFailed("ftruncate");
    model_.resize(to, 0);
    return true;
  }

  bool Read() {
    const uint64_t off = Uniform(0, Size() + kMaxIoBytes / 4);
    return ReadAt(off, Uniform(1, kMaxIoBytes));
  }

  bool ReadAt(uint64_t off, uint64_t len) {
    Note("read off=" + Hex(off) + " len=" + Hex(len) + " size=" + Hex(Size()));
    return CheckRange(off, len);
  }

  // Reads [off, off+len) and compares it with the model, short at its end.
  bool CheckRange(uint64_t off, uint64_t len) {
    std::vector<uint8_t> got(len);
    uint64_t done = 0;
    while (done < len) {
      const ssize_t n = pread(fd_, got.data() + done, len - done, static_cast<off_t>(off + done));
      if (n < 0) return CallFailed("pread");
      if (n == 0) break;
      done += static_cast<uint64_t>(n);
    }
    const uint64_t want = off >= Size() ? 0 : std::min(len, Size() - off);
    if (done != want) return Mismatch("read at " + Hex(off) + " gave " + Hex(done) + " bytes, want " + Hex(want));
    for (uint64_t i = 0; i < want; ++i) {
      if (got[i] != model_[off + i]) {
        return Mismatch("byte at " + Hex(off + i) + " is " + Hex(got[i]) + ", want " + Hex(model_[off + i]));
      }
    }
    return true;
  }

  bool CheckWholeFile() {
    Note("read the whole file, size=" + Hex(Size()));
    return CheckRange(0, Size() + 1);
  }

  // The size as the open file, the path and the file's end give it: a stat
  // by path looks the file up afresh, where the kernel may have to ask.
  bool CheckSize() {
    struct stat st;
    if (fstat(fd_, &st) != 0) return CallFailed("fstat");
    if (static_cast<uint64_t>(st.st_size) != Size()) {
      return Mismatch("fstat size " + Hex(static_cast<uint64_t>(st.st_size)) + ", want " + Hex(Size()));
    }
    if (stat(path_.c_str(), &st) != 0) return CallFailed("stat");
    if (static_cast<uint64_t>(st.st_size) != Size()) {
      return Mismatch("stat size " + Hex(static_cast<uint64_t>(st.st_size)) + ", want " + Hex(Size()));
    }
    const off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) return CallFailed("lseek");
    if (static_cast<uint64_t>(end) != Size()) {
      return Mismatch("lseek(SEEK_END) " + Hex(static_cast<uint64_t>(end)) + ", want " + Hex(Size()));
    }
    return true;
  }

  bool Reopen() {
    Note("close and reopen");
    if (close(fd_) != 0) {
      fd_ = -1;
      return CallFailed("close");
    }
    fd_ = open(path_.c_str(), O_RDWR);
    if (fd_ < 0) return CallFailed("open");
    return CheckSize();
  }

  void Note(std::string what) {
    history_.push_back(std::to_string(op_) + ": " + std::move(what));
    if (history_.size() > kHistory) history_.pop_front();
  }

  bool CallFailed(const char* call) { return Mismatch(std::string(call) + " failed: " + std::strerror(errno)); }

  bool Mismatch(const std::string& what) {
    std::printf("FAIL seed %" PRIu64 " at operation %" PRIu64 ": %s\n", seed_, op_, what.c_str());
    std::printf("the last operations:\n");
    for (const std::string& line : history_) std::printf("  %s\n", line.c_str());
    std::printf("rerun: file_ops_check --seeds=%" PRIu64 " --ops=%" PRIu64 " --reopen=%" PRIu64
                " --flush=%s --truncates=%s%s --max-size=%" PRIu64 "%s%s DIR\n",
                seed_, o_.ops, o_.reopenEvery,
                o_.flush == Flush::kNone ? "none" : o_.flush == Flush::kFsync ? "fsync" : "fdatasync",
                o_.truncates == Truncates::kSmall ? "small" : "mixed", o_.syncer ? " --syncer" : "", o_.maxSize,
                o_.replay.empty() ? "" : " --replay=", o_.replay.c_str());
    std::fflush(stdout);
    return false;
  }

  const Options& o_;
  const uint64_t seed_;
  std::mt19937_64 rng_;
  const std::string path_;
  int fd_ = -1;
  uint64_t op_ = 0;
  std::vector<uint8_t> model_;
  std::deque<std::string> history_;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> o = ParseArgs(argc, argv);
  if (!o) return 2;
  for (uint64_t seed = o->firstSeed; seed < o->firstSeed + o->seeds; ++seed) {
    if (!Run(*o, seed).Go()) return 1;
  }
  std::printf("ok: %" PRIu64 " seeds of %" PRIu64 " operations\n", o->seeds, o->ops);
  return 0;
}
