/*
 * Cuts function names out of signatures and walks the stack to build the callpath text. The
 * parsers track bracket depth so that spaces and "::" inside template arguments do not split a
 * name. CallPath resolves its frames through FrameName, which demangles a symbol and runs it
 * through the same parsers. These return views into their input, which must outlive the result.
 */
#include "logging/caller.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace logging {
namespace {

bool Opens(char c) { return c == '(' || c == '<' || c == '[' || c == '{'; }
bool Closes(char c) { return c == ')' || c == '>' || c == ']' || c == '}'; }

// The first (or last) "::" outside brackets; npos when none.
size_t FindTopLevelScope(std::string_view s, bool last) {
  size_t found = std::string_view::npos;
  int depth = 0;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (Opens(s[i])) ++depth;
    if (Closes(s[i]) && depth > 0) --depth;
    if (depth == 0 && s[i] == ':' && s[i + 1] == ':') {
      found = i;
      if (!last) return found;
      ++i;
    }
  }
  return found;
}

std::string Demangled(const char* symbol) {
  int status = 0;
  // The demangler allocates its result with malloc, so free releases it. A name it cannot demangle
  // gives a nonzero status, and the symbol is then returned as it is.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(symbol);
}

std::string FrameName(void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_sname == nullptr) return "???";
  std::string full = Demangled(info.dli_sname);
  return std::string(ShortFunctionName(QualifiedFunctionName(full)));
}

}  // namespace

std::string_view QualifiedFunctionName(std::string_view s) {
  // The name ends at the first parameter list outside brackets; for a lambda
  // that is the enclosing function's.
  size_t open = s.size();
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(' && depth == 0) {
      // In "bool C::operator()(int)" the first parentheses belong to the name. They are stepped
      // over, so the cut comes at the second pair and the result is "C::operator()".
      if (s.substr(0, i).ends_with("operator") && i + 1 < s.size() && s[i + 1] == ')') {
        ++i;
        continue;
      }
      open = i;
      break;
    }
    if (Opens(s[i])) ++depth;
    if (Closes(s[i]) && depth > 0) --depth;
  }
  std::string_view head = s.substr(0, open);
  // The return type ends at the last space outside brackets.
  depth = 0;
  // Walking backwards, a closing bracket is met first and so raises the depth.
  for (size_t i = head.size(); i-- > 0;) {
    if (Closes(head[i])) ++depth;
    if (Opens(head[i]) && depth > 0) --depth;
    if (depth == 0 && head[i] == ' ') return head.substr(i + 1);
  }
  return head;
}

FunctionParts SplitFunctionName(std::string_view qualified) {
  size_t at = FindTopLevelScope(qualified, false);
  if (qualified.empty() || at == std::string_view::npos) return {"???", "???"};
  return {qualified.substr(0, at), qualified.substr(at + 2)};
}

// In "a::b<c::d>::e" the last "::" outside brackets is at 10, which gives "e".
std::string_view ShortFunctionName(std::string_view name) {
  size_t at = FindTopLevelScope(name, true);
  return at == std::string_view::npos ? name : name.substr(at + 2);
}

std::string CallPath(int depth) {
  void* frames[64];
  int n = backtrace(frames, 64);
  // Skip CallPath itself; drop the two outermost (the process entry).
  std::vector<void*> kept(frames + (n > 0 ? 1 : 0), frames + n);
  kept.resize(kept.size() > 2 ? kept.size() - 2 : 0);
  std::string out;
  // Frames are listed innermost first, so the resize keeps the callers nearest the call; a depth
  // of zero or less keeps them all.
  if (depth > 0 && static_cast<int>(kept.size()) > depth) {
    kept.resize(depth);
    out = "~.";
  }
  std::string previous;
  bool recursed = false;
  bool first = true;
  for (size_t i = kept.size(); i-- > 0;) {
    std::string name = FrameName(kept[i]);
    // Equal return addresses in a row mean recursion through one call site: A, B, B, C prints as
    // "A.B..C". Testing first beforehand keeps i + 1 in range.
    if (!first && kept[i] == kept[i + 1]) {
      recursed = true;
      continue;
    }
    if (!first) out += recursed ? ".." : ".";
    out += name;
    recursed = false;
    first = false;
  }
  return out;
}

}  // namespace logging
