/*
 * Runs one instruction at a time against a script's state. StepInstruction logs it, RunVariant
 * picks the step function, and the step reads its inputs from s.Regs and either checks them or
 * stores a result there. As registers are written once, a step whose target is already set fails.
 * Steps that match patterns go through ReadInput and InterpretRegex, which bound the input size
 * and the regex memory. An error travels back through ReplaceCustomError, which may swap it for
 * the one the script supplies.
 */
#include <re2/re2.h>

#include <memory>

#include "libob/http/url.h"
#include "libob/text/base64_finder.h"
#include "libob/util/text.h"
#include "pvl/state.h"

namespace pvl {
namespace {

using oxbeam1::ProofStatus;
using libob::NewProofError;

// A compiled pattern; registers are filled in with regex quoting, after the
// anchors were checked on the pattern as written.
base::Result<std::unique_ptr<re2::RE2>> InterpretRegex(const Ext& ext, const ScriptState& s, std::string_view pattern,
                                                       bool case_insensitive, bool multiline) {
  if (!pattern.starts_with('^')) {
    return Invalid(base::Format("Could not build regex: %v (%v)", "must start with '^'", pattern));
  }
  if (!pattern.ends_with('$')) {
    return Invalid(base::Format("Could not build regex: %v (%v)", "must end with '$'", pattern));
  }
  std::string flags;
  if (case_insensitive) flags += "i";
  if (multiline) flags += "m";
  // The flags become an inline group in front of the pattern, "(?im)" when both are set. With "m",
  // the anchors also match at line breaks, so "^b$" finds the second line of "a\nb".
  const std::string prefix = flags.empty() ? "" : "(?" + flags + ")";
  // An unset or banned register ends the step here as INVALID_PVL, before anything is compiled.
  TARN_ASSIGN_OR_RETURN(std::string filled, SubstituteReEscape(pattern, s.Regs));
  const std::string full = prefix + filled;
  re2::RE2::Options options;
  // RE2 would otherwise write its own error log; the failure is reported through ext and the
  // returned error instead.
  options.set_log_errors(false);
  // The limit covers the compiled program too, so a pattern that grows too large fails the ok()
  // test below.
  options.set_max_mem(kMaxRegexMemory);
  auto re = std::make_unique<re2::RE2>(full, options);
  if (!re->ok()) {
    ext.DebugWithState(s, "Could not compile regex: %v pattern:%v full:%v", re->error(), pattern, full);
    return Invalid(base::Format("Could not compile regex: %v (%v)", re->error(), pattern));
  }
  return re;
}

// Used by the steps that search a text. An input of exactly kMaxInputBytes still passes; a larger
// one is a CONTENT_FAILURE, which a custom error may replace.
base::Result<std::string> ReadInput(const ScriptState& s, std::string_view name) {
  TARN_ASSIGN_OR_RETURN(std::string value, s.Regs.Get(name));
  if (value.size() > kMaxInputBytes) {
    return NewProofError(ProofStatus::CONTENT_FAILURE, "Register '%v' holds too much to match", name);
  }
  return value;
}

base::Error StepAssertRegexMatch(const Ext& ext, const Operands& op, ScriptState& s) {
  TARN_ASSIGN_OR_RETURN(std::string from, ReadInput(s, op.From));
  TARN_ASSIGN_OR_RETURN(auto re, InterpretRegex(ext, s, op.Pattern, op.CaseInsensitive, op.MultiLine));
  // Equality is the failing case: a match when Negate is set, or no match when it is not.
  if (re2::RE2::PartialMatch(from, *re) == op.Negate) {
    ext.DebugWithState(s, "Regex did not match: pattern:%v regex:%v value:%v", op.Pattern, re->pattern(), from);
    return NewProofError(ProofStatus::CONTENT_FAILURE, "Regex did %smatch (%v)", op.Negate ? "" : "not ",
                         op.Pattern);
  }
  return {};
}

base::Error StepAssertFindBase64(const Ext& ext, const Operands& op, ScriptState& s) {
  // The needle is no register name: the bytes searched for come from s.Sig, and "sig" is the only
  // accepted word for them.
  if (op.Needle != "sig") return Invalid("Can only assert_find_base64 for sig");
  TARN_ASSIGN_OR_RETURN(std::string haystack, ReadInput(s, op.Haystack));
  // The span views s.Sig without copying it, so it is valid only while the state's string stays
  // unchanged.
  const auto* sig = reinterpret_cast<const uint8_t*>(s.Sig.data());
  if (!libob::FindBase64Block(haystack, std::span(sig, s.Sig.size()), false)) {
    return NewProofError(ProofStatus::TEXT_NOT_FOUND, "Signature not found");
  }
  return {};
}

// Removes every dot, so "a.b" and "ab" both reach the comparison as "ab".
std::string StripDots(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c != '.') out += c;
  }
  return out;
}

base::Error StepAssertCompare(const Ext& ext, const Operands& op, ScriptState& s) {
  TARN_ASSIGN_OR_RETURN(std::string a, s.Regs.Get(op.A));
  TARN_ASSIGN_OR_RETURN(std::string b, s.Regs.Get(op.B));
  bool same = false;
  if (op.Cmp == "exact") {
    same = a == b;
  } else if (op.Cmp == "cicmp") {
    same = libob::Cicmp(a, b);
  } else if (op.Cmp == "stripdots-then-cicmp") {
    same = libob::Cicmp(StripDots(a), StripDots(b));
  } else {
    // An unknown method is INVALID_PVL and not a failed comparison, so a custom error cannot hide
    // it.
    return Invalid(base::Format("Unsupported comparison method: '%v'", op.Cmp));
  }
  if (!same) {
    ext.DebugWithState(s, "Comparison (%v) failed %v != %v: '%v' != '%v'", op.Cmp, op.A, op.B, a, b);
    return NewProofError(ProofStatus::CONTENT_FAILURE, "Comparison (%v) failed '%v' != '%v'", op.Cmp, a, b);
  }
  return {};
}

base::Error StepWhitespaceNormalize(const Ext&, const Operands& op, ScriptState& s) {
  TARN_ASSIGN_OR_RETURN(std::string from, s.Regs.Get(op.From));
  // From and Into must differ: From is already set, so writing back to it would be refused.
  return s.Regs.Set(op.Into, libob::WhitespaceNormalize(from));
}

base::Error StepRegexCapture(const Ext& ext, const Operands& op, ScriptState& s) {
  TARN_ASSIGN_OR_RETURN(std::string from, ReadInput(s, op.From));
  TARN_ASSIGN_OR_RETURN(auto re, InterpretRegex(ext, s, op.Pattern, op.CaseInsensitive, op.MultiLine));
  if (op.IntoList.empty()) return Invalid("Into list cannot be empty");
  const int groups = re->NumberOfCapturingGroups();
  // Slot 0 receives the whole match, so group n lands in slot n and the array needs one more entry
  // than there are groups.
  std::vector<re2::StringPiece> match(static_cast<size_t>(groups) + 1);
  const bool found = re->Match(from, 0, from.size(), re2::RE2::UNANCHORED, match.data(), groups + 1);
  // Extra groups are allowed and dropped: three groups with two names store groups 1 and 2. Fewer
  // groups than names fail before any register is written.
  if (!found || static_cast<size_t>(groups) < op.IntoList.size()) {
    ext.DebugWithState(s, "Regex capture did not match enough groups: pattern:%v regex:%v value:%v found:%v",
                       op.Pattern, re->pattern(), from, found);
    return NewProofError(ProofStatus::CONTENT_FAILURE, "Regex capture did not match enough groups (%v)", op.Pattern);
  }
  // The matches point into from, which must stay alive and unchanged through this loop. Names are
  // written in order, so if one is refused, the earlier ones remain set.
  for (size_t i = 0; i < op.IntoList.size(); ++i) {
    const re2::StringPiece& g = match[i + 1];
    // A group that took no part in the match has null data and is stored as an empty string:
    // "^(a)?b$" on "b" sets its register to "".
    TARN_RETURN_IF_ERROR(s.Regs.Set(op.IntoList[i], g.data() == nullptr ? std::string() : std::string(g)));
  }
  return {};
}

base::Result<std::string> ReplaceAll(std::string_view s, std::string_view old, std::string_view repl) {
  std::string out;
  // Tests the size before appending, so out never grows past kMaxInputBytes, even for a short
  // input with a long replacement.
  auto grow = [&](std::string_view piece) -> bool {
    if (out.size() + piece.size() > kMaxInputBytes) return false;
    out += piece;
    return true;
  };
  bool ok = true;
  // An empty old text matches around each byte: "ab" with "-" gives "-a-b-". It needs its own
  // branch because the search loop below would find it at the same place again and never advance.
  if (old.empty()) {
    for (char c : s) ok = ok && grow(repl) && grow(std::string_view(&c, 1));
    ok = ok && grow(repl);
  } else {
    size_t i = 0;
    while (ok) {
      const size_t at = s.find(old, i);
      if (at == std::string_view::npos) break;
      ok = grow(s.substr(i, at - i)) && grow(repl);
      // Resumes after the match, so matches do not overlap and replacements are not searched
      // again: replacing "aa" with "b" in "aaa" gives "ba".
      i = at + old.size();
    }
    ok = ok && grow(s.substr(std::min(i, s.size())));
  }
  if (!ok) return NewProofError(ProofStatus::CONTENT_FAILURE, "Replacement result too large");
  return out;
}

base::Error StepReplaceAll(const Ext&, const Operands& op, ScriptState& s) {
  TARN_ASSIGN_OR_RETURN(std::string from, s.Regs.Get(op.From));
  TARN_ASSIGN_OR_RETURN(std::string out, ReplaceAll(from, op.Old, op.New));
  return s.Regs.Set(op.Into, std::move(out));
}

base::Error StepParseURL(const Ext&, const Operands& op, ScriptState& s) {
  TARN_ASSIGN_OR_RETURN(std::string from, s.Regs.Get(op.From));
  base::Result<libob::URL> u = libob::ParseURL(from);
  if (!u.ok()) return NewProofError(ProofStatus::FAILED_PARSE, "Could not parse url: '%v'", from);
  // An empty operand means that part is not wanted. The parts are written one by one, so a refused
  // Host leaves Path set.
  if (!op.Path.empty()) TARN_RETURN_IF_ERROR(s.Regs.Set(op.Path, u->Path));
  if (!op.Host.empty()) TARN_RETURN_IF_ERROR(s.Regs.Set(op.Host, u->Host));
  if (!op.Scheme.empty()) TARN_RETURN_IF_ERROR(s.Regs.Set(op.Scheme, u->Scheme));
  return {};
}

base::Error StepFill(const Ext& ext, const Operands& op, ScriptState& s) {
  base::Result<std::string> filled = SubstituteExact(op.With, s.Regs);
  if (!filled.ok()) {
    ext.DebugWithState(s, "Fill did not succeed: %v", filled.error().Message());
    // Reported as INVALID_PVL, so a custom error does not replace it.
    return Invalid(base::Format("Could not fill variable (%v): %v", op.Into, DescOf(filled.error())));
  }
  return s.Regs.Set(op.Into, std::move(*filled));
}

base::Error RunVariant(const Ext& ext, const Instruction& ins, ScriptState& s) {
  const Operands& op = ins.args;
  switch (ins.op) {
    case Op::kAssertRegexMatch: return StepAssertRegexMatch(ext, op, s);
    case Op::kAssertFindBase64: return StepAssertFindBase64(ext, op, s);
    case Op::kAssertCompare: return StepAssertCompare(ext, op, s);
    case Op::kWhitespaceNormalize: return StepWhitespaceNormalize(ext, op, s);
    case Op::kRegexCapture: return StepRegexCapture(ext, op, s);
    case Op::kReplaceAll: return StepReplaceAll(ext, op, s);
    case Op::kParseURL: return StepParseURL(ext, op, s);
    case Op::kFetch: return StepFetch(ext, op, s);
    case Op::kParseHTML: return StepParseHTML(ext, op, s);
    case Op::kSelectorJSON: return StepSelectorJSON(ext, op, s);
    case Op::kSelectorCSS: return StepSelectorCSS(ext, op, s);
    case Op::kFill: return StepFill(ext, op, s);
  }
  // Reached only when ins.op equals none of the cases above.
  return Invalid("exactly 1 variant must appear in instruction");
}

// A custom error replaces the step's, unless the program itself is at fault.
base::Error ReplaceCustomError(const Ext& ext, const ScriptState& s, const base::Error& err,
                               const std::optional<ErrorT>& custom) {
  if (!err || !custom || StatusOf(err) == ProofStatus::INVALID_PVL) return err;
  // An error that already equals the custom one is returned as it is, without the replacement log
  // lines.
  if (custom->Status == StatusOf(err) && custom->Description == DescOf(err)) return err;
  base::Result<std::string> filled = SubstituteExact(custom->Description, s.Regs);
  // If the description cannot be filled, its raw text is used, so "Bad %{x}" with x unset stays as
  // written and the custom status still applies.
  libob::ProofErrorImpl replaced(custom->Status, filled.ok() ? *filled : custom->Description);
  ext.DebugWithState(s, "Replacing error with custom error");
  ext.DebugWithStateError(s, replaced);
  return replaced;
}

}  // namespace

base::Error StepInstruction(const Ext& ext, const Instruction& ins, ScriptState& s) {
  ext.DebugWithState(s, "Running instruction %v: %v", ins.Name(), ins.String());
  base::Error err = RunVariant(ext, ins, s);
  if (!err) return {};
  // Logged before the replacement, so the trace keeps the step's own error even when the caller
  // receives the custom one.
  ext.DebugWithStateError(s, err);
  return ReplaceCustomError(ext, s, err, ins.args.Error);
}

}  // namespace pvl
