// A target that fails on purpose, in the way its input names, so that a test
// can see the driver keep every failing input. Any other input passes.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

volatile int sink;

[[gnu::noinline]] void Fail(std::string_view how) {
  if (how == "abort") std::abort();
  if (how == "trap") __builtin_trap();
  if (how == "segv") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (how == "throw") throw std::runtime_error("thrown on purpose");
  if (how == "exit") std::exit(0);
  if (how == "hang") {
    for (;;) sink = sink + 1;
  }
  if (how == "overflow") {
    volatile char* heap = new char[4];
    sink = heap[4];
    delete[] heap;
  }
  if (how == "ubsan") {
    volatile int big = INT_MAX;
    sink = big + 1;
  }
  if (how == "leak") {
    volatile char* lost = new char[32];
    lost[0] = 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fail(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
