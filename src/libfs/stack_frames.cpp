/*
 * Turns return addresses into frames with a function name, a namespace path and a source position.
 * Each address is looked up with dladdr first and in the full symbol table through libdwfl second;
 * the symbol is then demangled and split by a small scanner. All libdwfl work goes through one
 * process-wide object, whose mutex guards the session it opens at first need.
 */
#include "libfs/stack_frames.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace libfs {
namespace {

constexpr std::string_view kAnonymous = "(anonymous namespace)";

// The demangler returns memory from malloc, hence the free. When it fails, the name comes back
// unchanged.
std::string Demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

bool IsNamespace(std::string_view c) {
  if (c == kAnonymous) return true;
  if (c.empty()) return false;
  for (char ch : c) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  }
  return true;
}

// The process's modules with their debug information, loaded once and again
// when an address lies in a module loaded since.
class DebugInfo {
 public:
  ~DebugInfo() {
    if (dwfl_) dwfl_end(dwfl_);
  }

  // The source position of `pc`; false when unknown.
  bool Position(uint64_t pc, std::string& file, int& line) {
    std::lock_guard lock(mu_);
    Dwfl_Module* mod = module(pc);
    if (mod == nullptr) return false;
    Dwfl_Line* l = dwfl_module_getsrc(mod, pc);
    if (l == nullptr) return false;
    int lineno = 0;
    const char* src = dwfl_lineinfo(l, nullptr, &lineno, nullptr, nullptr, nullptr);
    if (src == nullptr) return false;
    // The text belongs to libdwfl's session, so it is copied while the lock is still held.
    file = src;
    line = lineno;
    return true;
  }

  // The symbol `pc` lies in, from the full symbol table; empty when none.
  std::string Symbol(uint64_t pc) {
    std::lock_guard lock(mu_);
    Dwfl_Module* mod = module(pc);
    const char* name = mod ? dwfl_module_addrname(mod, pc) : nullptr;
    return name ? name : "";
  }

 private:
  // The caller holds mu_, since this may open the session or replace its module list.
  Dwfl_Module* module(uint64_t pc) {
    if (dwfl_ == nullptr && !report()) return nullptr;
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, pc);
    if (mod == nullptr && report()) mod = dwfl_addrmodule(dwfl_, pc);
    return mod;
  }
  bool report() {
    // Static because the session keeps a pointer to these callbacks for as long as it lives.
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                             nullptr};
    if (dwfl_ == nullptr) dwfl_ = dwfl_begin(&callbacks);
    if (dwfl_ == nullptr) return false;
    dwfl_report_begin(dwfl_);
    const int err = dwfl_linux_proc_report(dwfl_, getpid());
    // dwfl_report_end stands first in the test so that the report begun above is closed even when
    // reading the process's mappings failed.
    return dwfl_report_end(dwfl_, nullptr, nullptr) == 0 && err == 0;
  }

  std::mutex mu_;
  Dwfl* dwfl_ = nullptr;
};

DebugInfo& Debug() {
  static DebugInfo* info = new DebugInfo;  // lives as long as the process
  return *info;
}

StackFrame Convert(void* pc) {
  StackFrame f;
  f.ProgramCounter = reinterpret_cast<uintptr_t>(pc);
  if (f.ProgramCounter == 0) return f;
  Dl_info info{};
  std::string symbol;
  // dladdr knows only dynamic symbols; a function with internal linkage needs the fallback below.
  if (dladdr(pc, &info) != 0 && info.dli_sname != nullptr) symbol = info.dli_sname;
  if (symbol.empty()) symbol = Debug().Symbol(f.ProgramCounter);
  if (symbol.empty()) return f;
  std::tie(f.Package, f.Name) = SplitFunctionName(Demangle(symbol.c_str()));
  // A return address follows its call instruction.
  (void)Debug().Position(f.ProgramCounter - 1, f.File, f.LineNumber);
  return f;
}

}  // namespace

// Scans once and acts only outside angle brackets. For "void base::Run<std::map<int, int> >(int)"
// the blank drops "void", the first "::" stores "base", the bracketed part is copied whole and "("
// ends the scan, which leaves "base" and "Run<std::map<int, int> >".
std::pair<std::string, std::string> SplitFunctionName(const std::string& demangled) {
  std::vector<std::string> parts;
  std::string cur;
  int depth = 0;
  for (size_t i = 0; i < demangled.size(); ++i) {
    const char c = demangled[i];
    // Tested before "(" and the blank, which would otherwise end the scan or drop the namespaces
    // collected so far.
    if (depth == 0 && demangled.compare(i, kAnonymous.size(), kAnonymous) == 0) {
      cur += kAnonymous;
      i += kAnonymous.size() - 1;
      continue;
    }
    if (depth == 0 && c == '(') break;  // the parameter list
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    if (depth == 0 && c == ' ' && (cur.empty() || cur.back() != ',')) {
      cur.clear();  // what came before was a return type
      parts.clear();
      continue;
    }
    if (depth == 0 && c == ':' && i + 1 < demangled.size() && demangled[i + 1] == ':') {
      parts.push_back(cur);
      cur.clear();
      ++i;
      continue;
    }
    cur += c;
  }
  parts.push_back(cur);
  // The last part is never counted as a namespace, so "main" gives an empty path and the name
  // "main" despite its lower-case spelling.
  size_t n = 0;
  while (n + 1 < parts.size() && IsNamespace(parts[n])) ++n;
  auto join = [&](size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) out += (i > from ? "::" : "") + parts[i];
    return out;
  };
  return {join(0, n), join(n, parts.size())};
}

std::vector<StackFrame> convertStack(const std::vector<void*>& pcs) {
  std::vector<StackFrame> out;
  out.reserve(pcs.size());
  for (void* pc : pcs) out.push_back(Convert(pc));
  return out;
}

}  // namespace libfs
