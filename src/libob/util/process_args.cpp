/*
 * Splits the kernel's NUL-separated text of the command line into one string per argument; an
 * unreadable file gives an empty list.
 */
#include "libob/util/process_args.h"

#include <fstream>
#include <iterator>

namespace libob {

std::vector<std::string> ProcessArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    // A last piece without a closing NUL still counts as an argument.
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace libob
