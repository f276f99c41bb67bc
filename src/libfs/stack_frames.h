// Stack frames of recorded return addresses, for the error file: the
// function each address lies in, split into its namespace path and the rest,
// and the source position of the call behind the address where the binary
// carries line tables. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace libfs {

struct StackFrame {
  std::string File;
  int LineNumber = 0;
  // Within Package; a method's name includes its type.
  std::string Name;
  // The function's namespace path.
  std::string Package;
  uint64_t ProgramCounter = 0;
};

// One frame per address, in the same order. An address in no known function
// keeps only ProgramCounter.
std::vector<StackFrame> convertStack(const std::vector<void*>& pcs);

// Splits a demangled function name into its namespace path and the rest,
// without the parameter list. Namespaces are told from types by their
// spelling: only lower-case letters, digits and underscores, or the
// anonymous namespace.
std::pair<std::string, std::string> SplitFunctionName(const std::string& demangled);

}  // namespace libfs
