// Key generation, signing and verification per second, ours against
// libsodium's, with the ratio of their median times printed at the end.
// Repetitions of the six benchmarks run interleaved, so that a busy machine
// slows both sides of a ratio alike.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "crypto/ed25519/ed25519.h"
#include "crypto/entropy/testing/fixed_source.h"

namespace {

// Ten bytes are given and the remaining 22 are zero. Both libraries start from this seed, which
// keeps the inputs the same from run to run.
const std::array<uint8_t, 32> kSeed = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<uint8_t> kMessage(64, 0x5a);  // about the size of a signed revision digest

// Makes the key for the signing and verifying benchmarks, which call it before their loops so that
// key generation stays out of their times.
ed25519::KeyPair Pair() {
  entropy::testing::FixedSource source(kSeed);
  return std::move(ed25519::GenerateKey(&source)).value();
}

void OursGenerateKey(benchmark::State& state) {
  for (auto _ : state) {
    // A new source for each pass, so that every generation starts from the same state; building it
    // is part of the measured time.
    entropy::testing::FixedSource source(kSeed);
    benchmark::DoNotOptimize(ed25519::GenerateKey(&source));
  }
  state.SetItemsProcessed(state.iterations());
}

void OursSign(benchmark::State& state) {
  const ed25519::KeyPair pair = Pair();
  for (auto _ : state) benchmark::DoNotOptimize(ed25519::Sign(pair.private_key, kMessage));
  state.SetItemsProcessed(state.iterations());
}

void OursVerify(benchmark::State& state) {
  const ed25519::KeyPair pair = Pair();
  const base::Bytes signature = ed25519::Sign(pair.private_key, kMessage);
  for (auto _ : state) {
    // Testing the answer keeps the call from being optimised away, and a rejection marks the run
    // as failed, which keeps it out of the ratios.
    if (!ed25519::Verify(pair.public_key, kMessage, signature)) state.SkipWithError("rejected");
  }
  state.SetItemsProcessed(state.iterations());
}

void SodiumGenerateKey(benchmark::State& state) {
  std::array<uint8_t, 32> pk;
  std::array<uint8_t, 64> sk;
  for (auto _ : state) {
    // Derives the pair from the seed alone, with no random source involved. The 64-byte secret key
    // is the seed followed by the public key.
    crypto_sign_seed_keypair(pk.data(), sk.data(), kSeed.data());
    benchmark::DoNotOptimize(pk);
  }
  state.SetItemsProcessed(state.iterations());
}

void SodiumSign(benchmark::State& state) {
  std::array<uint8_t, 32> pk;
  std::array<uint8_t, 64> sk, sig;
  crypto_sign_seed_keypair(pk.data(), sk.data(), kSeed.data());
  for (auto _ : state) {
    // The length output may be null because a detached signature is always 64 bytes.
    crypto_sign_detached(sig.data(), nullptr, kMessage.data(), kMessage.size(), sk.data());
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}

void SodiumVerify(benchmark::State& state) {
  std::array<uint8_t, 32> pk;
  std::array<uint8_t, 64> sk, sig;
  crypto_sign_seed_keypair(pk.data(), sk.data(), kSeed.data());
  crypto_sign_detached(sig.data(), nullptr, kMessage.data(), kMessage.size(), sk.data());
  for (auto _ : state) {
    // libsodium returns 0 for a valid signature, the reverse of the boolean tested in OursVerify.
    if (crypto_sign_verify_detached(sig.data(), kMessage.data(), kMessage.size(), pk.data()) != 0) {
      state.SkipWithError("rejected");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The console output, then for each operation the time ratio ours / libsodium.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Called by the library as results come in: prints them as usual, then keeps one time per
  // benchmark for Finalize.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // A lone run is its own result; with repetitions only the median aggregate is kept. The key
      // is the function name, "Sign/ours", without the suffixes that the minimum time and
      // repetition settings add to the full name.
      if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
        times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* op : {"GenerateKey", "Sign", "Verify"}) {
      const auto ours = times_.find(std::string(op) + "/ours");
      const auto sodium = times_.find(std::string(op) + "/libsodium");
      // A command-line filter can leave out one side, and then there is no ratio to print.
      if (ours == times_.end() || sodium == times_.end()) continue;
      // Above 1 means ours is slower: 30 against 20 prints 1.50.
      std::printf("%-12s ours / libsodium time: %.2f\n", op, ours->second / sodium->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Must come before any other libsodium call. It returns 1 when already initialised, so only a
  // negative value is a failure.
  if (sodium_init() < 0) return 1;
  const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
      {"GenerateKey/ours", OursGenerateKey}, {"GenerateKey/libsodium", SodiumGenerateKey},
      {"Sign/ours", OursSign},               {"Sign/libsodium", SodiumSign},
      {"Verify/ours", OursVerify},           {"Verify/libsodium", SodiumVerify},
  };
  for (const auto& [name, fn] : benchmarks) {
    benchmark::RegisterBenchmark(name, fn)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
  }
  // Defaults first, so that flags given on the command line override them.
  std::vector<char*> args = {argv[0]};
  // A writable array, since Initialize takes char* and not const char*. The program's name stays
  // first in the list, where the library expects it.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave);
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
