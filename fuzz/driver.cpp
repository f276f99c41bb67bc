// A small mutation driver for fuzz targets built without libFuzzer.
//
// Runs every corpus file once, then mutates them (and random inputs) until the
// time budget ends. Whatever way an input makes the target fail, the input is
// written to ./fuzz-crash-<pid> so that it can be replayed: <target> <file>
// (and, when small, printed in hex).
// The ways: a sanitizer report, a signal (abort, trap, bad access), an
// uncaught exception, exit() from inside the target, an input that runs past
// --timeout, and memory that an input leaks.

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                        void (*free_hook)(const volatile void*))
    __attribute__((weak));
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

// The undefined-behaviour checker has no death callback of its own here: make
// its reports end in abort, which the signal handler below sees. Options
// given in the environment still win.
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1"; }

namespace {

using Clock = std::chrono::steady_clock;

// The input under test, set only while the target runs it. Read by signal
// handlers, the death callback and the watchdog, so kept in plain atomics.
std::atomic<const uint8_t*> running_data{nullptr};
std::atomic<size_t> running_size{0};
std::atomic<bool> saved{false};
char crash_name[64];

void Say(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// A small failing input also goes to stderr in hex, so that a log from a
// machine whose files are gone still replays it. Async-signal-safe.
void SayHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  char line[2 * 32 + 1];
  Say("fuzz: the input in hex:\n");
  for (size_t at = 0; at < size; at += 32) {
    size_t n = 0;
    for (size_t i = at; i < size && i < at + 32; ++i) {
      line[n++] = kDigits[data[i] >> 4];
      line[n++] = kDigits[data[i] & 15];
    }
    line[n++] = '\n';
    (void)!::write(STDERR_FILENO, line, n);
  }
}

// Async-signal-safe: only open, write and close.
void SaveRunningInput() {
  const uint8_t* data = running_data.load();
  if (data == nullptr || saved.exchange(true)) return;
  size_t size = running_size.load();
  if (size <= 1024) SayHex(data, size);
  const int fd = ::open(crash_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Say("fuzz: cannot write the failing input to ");
    Say(crash_name);
    Say("\n");
    return;
  }
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
  Say("fuzz: input written to ");
  Say(crash_name);
  Say("\n");
}

void OnFatalSignal(int sig) {
  SaveRunningInput();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Signals that nobody handles yet get the saving handler; those a sanitizer
// handles keep its report, which ends in the death callback.
void InstallSignalHandlers() {
  for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGFPE, SIGTRAP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER | SA_RESETHAND;
    ::sigaction(sig, &action, nullptr);
  }
}

// Ends the process when one input runs longer than the limit. Time is the
// process's CPU time, so that a machine too busy to run the input does not
// make it look hung; an input that blocks without computing is caught when
// its wall time reaches ten times the limit.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void Started() {
    started_cpu_.store(CpuNanos(), std::memory_order_relaxed);
    started_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  void Finished() { started_.store(0, std::memory_order_relaxed); }

 private:
  static int64_t CpuNanos() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  }

  void Watch() {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
      const int64_t started = started_.load(std::memory_order_relaxed);
      if (started == 0) continue;
      const auto wall = Clock::now() - Clock::time_point(Clock::duration(started));
      const auto cpu = std::chrono::nanoseconds(CpuNanos() - started_cpu_.load(std::memory_order_relaxed));
      if (cpu < limit_ && wall < 10 * limit_) continue;
      std::fprintf(stderr, "fuzz: an input ran longer than %lld s\n", static_cast<long long>(limit_.count()));
      SaveRunningInput();
      std::abort();
    }
  }

  const std::chrono::seconds limit_;
  std::atomic<int64_t> started_{0};
  std::atomic<int64_t> started_cpu_{0};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Counts allocations so that a leak check runs only after an input that
// allocated more than it freed.
std::atomic<uint64_t> mallocs{0};
std::atomic<uint64_t> frees{0};
void CountMalloc(const volatile void*, size_t) { mallocs.fetch_add(1, std::memory_order_relaxed); }
void CountFree(const volatile void*) { frees.fetch_add(1, std::memory_order_relaxed); }

class LeakCheck {
 public:
  LeakCheck() {
    enabled_ = __lsan_do_recoverable_leak_check != nullptr && __sanitizer_install_malloc_and_free_hooks != nullptr &&
               __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree) != 0;
  }

  uint64_t Balance() const { return mallocs.load() - frees.load(); }

  // True when the input that just ran leaked. The checks stop once they take
  // a tenth of the time (inputs that fill caches), leaving leaks to the
  // report at exit.
  bool Leaked(uint64_t balance_before) {
    if (!enabled_ || Balance() == balance_before) return false;
    const Clock::duration elapsed = Clock::now() - start_;
    if (spent_ * 10 > elapsed && spent_ > std::chrono::milliseconds(100)) return false;
    const Clock::time_point at = Clock::now();
    const bool leaked = __lsan_do_recoverable_leak_check() != 0;
    spent_ += Clock::now() - at;
    return leaked;
  }

 private:
  bool enabled_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::duration spent_{0};
};

// exit() from inside the target is a failure, whatever its status.
void SaveOnExit() {
  if (running_data.load() == nullptr) return;
  Say("fuzz: the target called exit\n");
  SaveRunningInput();
  ::_exit(1);
}

std::optional<std::vector<uint8_t>> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Runner {
 public:
  explicit Runner(std::chrono::seconds timeout) : watchdog_(timeout) {}

  void Run(const std::vector<uint8_t>& input) {
    // A target never sees a null pointer, so null can mean "not running".
    static const uint8_t kEmpty = 0;
    const uint64_t balance = leaks_.Balance();
    const uint8_t* data = input.empty() ? &kEmpty : input.data();
    running_size.store(input.size());
    running_data.store(data);
    watchdog_.Started();
    LLVMFuzzerTestOneInput(data, input.size());
    watchdog_.Finished();
    if (leaks_.Leaked(balance)) {
      Say("fuzz: the input leaked memory\n");
      SaveRunningInput();
      std::fflush(stdout);
      ::_exit(1);
    }
    running_data.store(nullptr);
  }

 private:
  Watchdog watchdog_;
  LeakCheck leaks_;
};

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  std::vector<uint8_t> Mutate(std::vector<uint8_t> in, const std::vector<std::vector<uint8_t>>& pool) {
    int rounds = 1 + Below(4);
    for (int i = 0; i < rounds; ++i) MutateOnce(in, pool);
    if (in.size() > kMaxSize) in.resize(kMaxSize);
    return in;
  }

  std::vector<uint8_t> Random() {
    std::vector<uint8_t> out(Below(64));
    for (auto& b : out) b = static_cast<uint8_t>(Below(256));
    return out;
  }

  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  static constexpr size_t kMaxSize = 1 << 16;
  static constexpr uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xc0, 0xc1, 0xc4, 0xc5,
                                             0xc6, 0xc7, 0xcc, 0xcd, 0xce, 0xcf, 0xd9, 0xdc, 0xdd,
                                             0xde, 0xdf, 0x90, 0x9f, 0x80, 0x8f, 0xa0, 0xbf};

  void MutateOnce(std::vector<uint8_t>& in, const std::vector<std::vector<uint8_t>>& pool) {
    switch (Below(7)) {
      case 0:
        if (!in.empty()) in[Below(in.size())] ^= static_cast<uint8_t>(1u << Below(8));
        break;
      case 1:
        if (!in.empty()) in[Below(in.size())] = kInteresting[Below(sizeof(kInteresting))];
        break;
      case 2:
        in.insert(in.begin() + static_cast<long>(Below(in.size() + 1)),
                  kInteresting[Below(sizeof(kInteresting))]);
        break;
      case 3:
        if (!in.empty()) in.erase(in.begin() + static_cast<long>(Below(in.size())));
        break;
      case 4:
        if (!in.empty()) in.resize(Below(in.size()));
        break;
      case 5: {
        if (in.empty()) break;
        size_t from = Below(in.size()), len = 1 + Below(std::min<size_t>(in.size() - from, 16));
        std::vector<uint8_t> chunk(in.begin() + static_cast<long>(from),
                                   in.begin() + static_cast<long>(from + len));
        in.insert(in.begin() + static_cast<long>(Below(in.size() + 1)), chunk.begin(), chunk.end());
        break;
      }
      default: {
        if (pool.empty()) break;
        const auto& other = pool[Below(pool.size())];
        if (other.empty()) break;
        size_t from = Below(other.size());
        in.insert(in.begin() + static_cast<long>(Below(in.size() + 1)),
                  other.begin() + static_cast<long>(from), other.end());
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

// The corpus files, or none with a message when the folder cannot serve.
std::optional<std::vector<std::vector<uint8_t>>> ReadCorpus(const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "fuzz: the corpus folder %s does not exist\n", folder.c_str());
    return std::nullopt;
  }
  std::vector<std::vector<uint8_t>> pool;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    std::optional<std::vector<uint8_t>> input = ReadFile(entry.path());
    if (!input) {
      std::fprintf(stderr, "fuzz: cannot read %s\n", entry.path().c_str());
      return std::nullopt;
    }
    pool.push_back(std::move(*input));
  }
  if (ec || pool.empty()) {
    std::fprintf(stderr, "fuzz: the corpus folder %s holds no inputs\n", folder.c_str());
    return std::nullopt;
  }
  return pool;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  long timeout = 60;
  std::string corpus;
  uint64_t seed = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  std::vector<std::string> replay;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::stod(arg.substr(10));
    } else if (arg.rfind("--timeout=", 0) == 0) {
      timeout = std::stol(arg.substr(10));
    } else if (arg.rfind("--corpus=", 0) == 0) {
      corpus = arg.substr(9);
    } else if (arg.rfind("--seed=", 0) == 0) {
      seed = std::stoull(arg.substr(7));
    } else {
      replay.push_back(arg);
    }
  }
  std::snprintf(crash_name, sizeof(crash_name), "fuzz-crash-%d", static_cast<int>(::getpid()));
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SaveRunningInput);
  InstallSignalHandlers();
  std::atexit(SaveOnExit);
  Runner runner{std::chrono::seconds(timeout)};

  if (!replay.empty()) {
    for (const auto& file : replay) {
      std::optional<std::vector<uint8_t>> input = ReadFile(file);
      if (!input) {
        std::fprintf(stderr, "fuzz: cannot read %s\n", file.c_str());
        return 2;
      }
      runner.Run(*input);
    }
    std::printf("fuzz: replayed %zu inputs\n", replay.size());
    return 0;
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "usage: %s --corpus=<folder> [--seconds=N] [--timeout=N] [--seed=N] | <input>...\n", argv[0]);
    return 2;
  }
  std::optional<std::vector<std::vector<uint8_t>>> read = ReadCorpus(corpus);
  if (!read) return 2;
  std::vector<std::vector<uint8_t>> pool = std::move(*read);
  for (const auto& input : pool) runner.Run(input);

  std::printf("fuzz: seed %llu, %zu corpus inputs, %.0f s\n", static_cast<unsigned long long>(seed),
              pool.size(), seconds);
  Mutator mutator(seed);
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  uint64_t runs = 0;
  while (Clock::now() < deadline) {
    for (int i = 0; i < 256; ++i, ++runs) {
      std::vector<uint8_t> input = mutator.Below(8) == 0 ? mutator.Random()
                                                         : mutator.Mutate(pool[mutator.Below(pool.size())], pool);
      runner.Run(input);
      // Keep a few mutants so that later rounds build on structure, not only on seeds.
      if (pool.size() < 4096 && mutator.Below(64) == 0) pool.push_back(std::move(input));
    }
  }
  std::printf("fuzz: %llu runs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
