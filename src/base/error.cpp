/*
 * Builds error chains and walks them from the outermost error inwards through Cause(). Wrap()
 * records the call stack as it adds a link, and StackText() later turns the recorded addresses
 * into text, so symbol lookup is paid for only when someone asks. The walks stop at a null cause
 * or an empty Error.
 */
#include "base/error.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "base/stack_text.h"

namespace base {
namespace {

constexpr int kMaxStackFrames = 32;

std::vector<void*> CaptureStack() {
  void* frames[kMaxStackFrames];
  int n = backtrace(frames, kMaxStackFrames);
  // Skip CaptureStack and Wrap themselves.
  int skip = n > 2 ? 2 : 0;
  return std::vector<void*>(frames + skip, frames + n);
}

}  // namespace

std::string WrappedError::Message() const {
  if (prefix_.empty()) return cause_.Message();
  return prefix_ + ": " + cause_.Message();
}

Error NewError(std::string text) { return TextError(std::move(text)); }

Error Wrap(const Error& cause, std::string prefix) {
  if (!cause) return {};
  return WrappedError(cause, std::move(prefix), CaptureStack());
}

// Allocated once and never freed, so the reference stays valid even while static objects are being
// destroyed at exit.
const Error& EndOfStream() {
  static const Error* eof = new Error(TextError("EOF"));
  return *eof;
}

// An empty err gives false, even when target is empty too.
bool causeIs(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr && *e; e = e->get()->Cause()) {
    if (*e == target) return true;
  }
  return false;
}

// The returned copy shares the same object, so it still compares equal to the original.
Error RootCause(const Error& err) {
  const Error* e = &err;
  while (*e && e->get()->Cause() != nullptr && *e->get()->Cause()) e = e->get()->Cause();
  return *e;
}

namespace {

std::string SymbolisedText(const std::vector<void*>& stack) {
  // backtrace_symbols() returns one malloc'd block holding the strings too, so a single free
  // releases it all; on null each frame prints as "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(
      backtrace_symbols(stack.data(), static_cast<int>(stack.size())), &std::free);
  std::string out;
  for (size_t i = 0; i < stack.size(); ++i) {
    out += "\n\t";
    out += symbols ? symbols.get()[i] : "?";
  }
  return out;
}

}  // namespace

std::string StackText(const Error& err) {
  for (const Error* e = &err; e != nullptr && *e; e = e->get()->Cause()) {
    const std::vector<void*>* stack = e->get()->Stack();
    if (stack == nullptr || stack->empty()) continue;
    return SymbolisedText(*stack);
  }
  return {};
}

std::string CurrentStackText() { return SymbolisedText(CaptureStack()); }

}  // namespace base
