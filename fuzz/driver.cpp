// A small mutation driver for fuzz targets built without libFuzzer.
//
// Runs every corpus file once, then mutates them (and random inputs) until the
// time budget ends. On a sanitizer report the input that caused it is written to
// ./fuzz-crash-<pid> so it can be replayed: <target> <file>.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// Never destroyed: a sanitizer may stop the process during exit, after static
// destructors have run, and the death callback still reads it.
std::vector<uint8_t>& current_input = *new std::vector<uint8_t>;

void DumpCurrentInput() {
  std::string name = "fuzz-crash-" + std::to_string(getpid());
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(current_input.data()),
            static_cast<std::streamsize>(current_input.size()));
  std::fprintf(stderr, "fuzz: input written to %s\n", name.c_str());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Run(const std::vector<uint8_t>& input) {
  current_input = input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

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

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string corpus;
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<std::string> replay;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::stod(arg.substr(10));
    } else if (arg.rfind("--corpus=", 0) == 0) {
      corpus = arg.substr(9);
    } else if (arg.rfind("--seed=", 0) == 0) {
      seed = std::stoull(arg.substr(7));
    } else {
      replay.push_back(arg);
    }
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(DumpCurrentInput);

  if (!replay.empty()) {
    for (const auto& file : replay) Run(ReadFile(file));
    std::printf("fuzz: replayed %zu inputs\n", replay.size());
    return 0;
  }

  std::vector<std::vector<uint8_t>> pool;
  if (!corpus.empty() && std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      if (entry.is_regular_file()) pool.push_back(ReadFile(entry.path()));
    }
  }
  for (const auto& input : pool) Run(input);

  std::printf("fuzz: seed %llu, %zu corpus inputs, %.0f s\n", static_cast<unsigned long long>(seed),
              pool.size(), seconds);
  Mutator mutator(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 256; ++i, ++runs) {
      std::vector<uint8_t> input = pool.empty() || mutator.Below(8) == 0
                                       ? mutator.Random()
                                       : mutator.Mutate(pool[mutator.Below(pool.size())], pool);
      Run(input);
      // Keep a few mutants so that later rounds build on structure, not only on seeds.
      if (pool.size() < 4096 && mutator.Below(64) == 0) pool.push_back(std::move(input));
    }
  }
  std::printf("fuzz: %llu runs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
