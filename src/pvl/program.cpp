/*
 * Decodes a proof-verification program from JSON text into the Program structure. Parse checks the
 * size, unmarshals the text and hands the value down through ReadProgram, ReadServices,
 * ReadScript, ReadInstruction and ReadOperands, which fill an output owned by the caller and
 * return an error. Down to the operands, object keys match without regard to case and unknown ones
 * are skipped. When one object holds several errors the first met is usually the one returned, but
 * within a script a wrong count of instruction kinds outranks it.
 */
#include "pvl/program.h"

#include <array>
#include <cctype>
#include <charconv>

#include "base/format.h"
#include "jsonw/value.h"
#include "jsonw/wrapper.h"
#include "libob/util/text.h"

namespace pvl {
namespace {

using jsonw::Value;

// The position of a name is the value of its Op: ReadInstruction casts the index to Op and OpName
// indexes with the enum, so this list and the enum must change together and keep the same order.
constexpr std::array<std::string_view, kOpCount> kOpNames = {
    "assert_regex_match", "assert_find_base64", "assert_compare", "whitespace_normalize",
    "regex_capture",      "replace_all",        "parse_url",      "fetch",
    "parse_html",         "selector_json",      "selector_css",   "fill",
};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

base::Error TypeError(const Value& v, std::string_view field, std::string_view type) {
  return base::Errorf("json: cannot unmarshal %s into field %s of type %s", v.KindName(), field, type);
}

base::Error ReadString(const Value& v, std::string_view field, std::string& out) {
  // null leaves out as it was, so a field keeps its default; the other readers of single values do
  // the same.
  if (v.IsNull()) return {};
  const auto* s = v.get<std::string>();
  if (s == nullptr) return TypeError(v, field, "string");
  out = *s;
  return {};
}

base::Error ReadBool(const Value& v, std::string_view field, bool& out) {
  if (v.IsNull()) return {};
  const auto* b = v.get<bool>();
  if (b == nullptr) return TypeError(v, field, "bool");
  out = *b;
  return {};
}

}  // namespace

std::optional<int64_t> JSONInteger(const Value& v) {
  if (const auto* i = v.get<int64_t>()) return *i;
  const auto* n = v.get<jsonw::NumberText>();
  if (n == nullptr) return std::nullopt;
  int64_t out = 0;
  const char* end = n->text.data() + n->text.size();
  auto [ptr, ec] = std::from_chars(n->text.data(), end, out);
  // The whole text has to be used up: 1.5 and 1e3 stop before the end and are refused, and
  // 9223372036854775808 is refused as out of range.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

namespace {

base::Error ReadInt(const Value& v, std::string_view field, int64_t& out) {
  if (v.IsNull()) return {};
  std::optional<int64_t> i = JSONInteger(v);
  if (!i) return TypeError(v, field, "int");
  out = *i;
  return {};
}

base::Error ReadStringList(const Value& v, std::string_view field, std::vector<std::string>& out) {
  if (v.IsNull()) return {};
  const jsonw::Array* a = v.array();
  if (a == nullptr) return TypeError(v, field, "[]string");
  if (a->size() > kMaxSelectors) return base::Errorf("too many entries in %s", field);
  out.assign(a->size(), std::string());
  for (size_t i = 0; i < a->size(); ++i) TARN_RETURN_IF_ERROR(ReadString((*a)[i], field, out[i]));
  return {};
}

base::Error ReadCustomError(const Value& v, std::optional<ErrorT>& out) {
  if (v.IsNull()) return {};
  std::vector<std::string> parts;
  const jsonw::Array* a = v.array();
  if (a == nullptr) return TypeError(v, "error", "[]string");
  // The length is tested before the strings are read, since parts[0] and parts[1] are used
  // unchecked below.
  if (a->size() != 2) return base::NewError("error desc must be of length 2");
  TARN_RETURN_IF_ERROR(ReadStringList(v, "error", parts));
  const auto& statuses = oxbeam1::ProofStatusMap();
  auto it = statuses.find(parts[0]);
  if (it == statuses.end()) return base::Errorf("unrecognized proof status '%v'", parts[0]);
  out = ErrorT{it->second, parts[1]};
  return {};
}

base::Error ReadSelector(const Value& v, SelectorEntry& out) {
  if (std::optional<int64_t> i = JSONInteger(v)) {
    out.IsIndex = true;
    out.Index = *i;
    return {};
  }
  if (const auto* s = v.get<std::string>()) {
    out.IsKey = true;
    out.Key = *s;
    return {};
  }
  const jsonw::Object* o = v.object();
  if (o != nullptr) {
    // flag dereferences get<bool>() without a test, so it may run only when every member is a
    // bool. An empty object passes this check and then fails as not recognized, as does
    // {"all":false}; with both flags true, all wins.
    bool all_bools = true;
    for (const auto& [k, member] : *o) all_bools = all_bools && member.get<bool>() != nullptr;
    if (all_bools) {
      auto flag = [&](const char* name) {
        auto it = o->find(name);
        return it != o->end() && *it->second.get<bool>();
      };
      if (flag("all")) {
        out.IsAll = true;
      } else if (flag("contents")) {
        out.IsContents = true;
      } else {
        return base::NewError("invalid selector (not recognized)");
      }
      return {};
    }
  }
  return base::NewError("invalid selector (not dict)");
}

base::Error ReadSelectors(const Value& v, std::vector<SelectorEntry>& out) {
  if (v.IsNull()) return {};
  const jsonw::Array* a = v.array();
  if (a == nullptr) return TypeError(v, "selectors", "[]selectorEntryT");
  if (a->size() > kMaxSelectors) return base::NewError("too many selector entries");
  out.assign(a->size(), SelectorEntry());
  for (size_t i = 0; i < a->size(); ++i) TARN_RETURN_IF_ERROR(ReadSelector((*a)[i], out[i]));
  return {};
}

// The operand fields of one instruction kind, by their JSON keys.
std::vector<std::string_view> FieldsOf(Op op) {
  // error is not listed for any kind because ReadOperands handles it for all of them. A name added
  // here also needs a line in ReadField, which otherwise skips it without an error.
  switch (op) {
    case Op::kAssertRegexMatch: return {"pattern", "case_insensitive", "multiline", "from", "negate"};
    case Op::kAssertFindBase64: return {"needle", "haystack"};
    case Op::kAssertCompare: return {"cmp", "a", "b"};
    case Op::kWhitespaceNormalize: return {"from", "into"};
    case Op::kRegexCapture: return {"pattern", "multiline", "case_insensitive", "from", "into"};
    case Op::kReplaceAll: return {"old", "new", "from", "into"};
    case Op::kParseURL: return {"from", "path", "host", "scheme"};
    case Op::kFetch: return {"kind", "from", "into"};
    case Op::kParseHTML: return {"from"};
    case Op::kSelectorJSON: return {"selectors", "into"};
    case Op::kSelectorCSS: return {"selectors", "attr", "data", "multi", "into"};
    case Op::kFill: return {"with", "into"};
  }
  return {};
}

base::Error ReadField(Op op, std::string_view f, const Value& v, Operands& out) {
  if (f == "pattern") return ReadString(v, f, out.Pattern);
  if (f == "case_insensitive") return ReadBool(v, f, out.CaseInsensitive);
  if (f == "multiline") return ReadBool(v, f, out.MultiLine);
  if (f == "from") return ReadString(v, f, out.From);
  if (f == "negate") return ReadBool(v, f, out.Negate);
  if (f == "needle") return ReadString(v, f, out.Needle);
  if (f == "haystack") return ReadString(v, f, out.Haystack);
  if (f == "cmp") return ReadString(v, f, out.Cmp);
  if (f == "a") return ReadString(v, f, out.A);
  if (f == "b") return ReadString(v, f, out.B);
  if (f == "into") return op == Op::kRegexCapture ? ReadStringList(v, f, out.IntoList) : ReadString(v, f, out.Into);
  if (f == "old") return ReadString(v, f, out.Old);
  if (f == "new") return ReadString(v, f, out.New);
  if (f == "path") return ReadString(v, f, out.Path);
  if (f == "host") return ReadString(v, f, out.Host);
  if (f == "scheme") return ReadString(v, f, out.Scheme);
  if (f == "kind") return ReadString(v, f, out.Kind);
  if (f == "selectors") return ReadSelectors(v, out.Selectors);
  if (f == "attr") return ReadString(v, f, out.Attr);
  if (f == "data") return ReadBool(v, f, out.Data);
  if (f == "multi") return ReadBool(v, f, out.Multi);
  if (f == "with") return ReadString(v, f, out.With);
  return {};
}

base::Error ReadOperands(Op op, const Value& v, Operands& out) {
  const jsonw::Object* o = v.object();
  if (o == nullptr) return TypeError(v, OpName(op), "object");
  const std::vector<std::string_view> fields = FieldsOf(op);
  // Reading goes on after an error so that the remaining operands are still filled in. Keys
  // differing only in case set the same field, and the last one visited stays.
  base::Error first;
  for (const auto& [key, member] : *o) {
    const std::string k = libob::ToLowerASCII(key);
    base::Error err;
    if (k == "error") {
      err = ReadCustomError(member, out.Error);
    } else {
      for (std::string_view f : fields) {
        if (f == k) err = ReadField(op, f, member, out);
      }
    }
    if (err && !first) first = err;
  }
  return first;
}

// Keys match without case; the first of several spellings is taken.
const Value* Member(const jsonw::Object& o, std::string_view name) {
  for (const auto& [key, member] : o) {
    if (libob::ToLowerASCII(key) == name) return &member;
  }
  return nullptr;
}

base::Error ReadInstruction(const Value& v, Instruction& out) {
  const jsonw::Object* o = v.object();
  if (o == nullptr) return TypeError(v, "instruction", "instructionT");
  base::Error first;
  for (int i = 0; i < kOpCount; ++i) {
    const Value* member = Member(*o, kOpNames[static_cast<size_t>(i)]);
    if (member == nullptr || member->IsNull()) continue;
    const Op op = static_cast<Op>(i);
    Operands scratch;
    // Later variants are decoded into scratch, so they cannot mix with the operands of the first,
    // yet their errors still count. First means first in kOpNames: an object with fill and fetch
    // gets op kFetch, whatever their order in the JSON. Both tests of variants must come before
    // the increment.
    base::Error err = ReadOperands(op, *member, out.variants == 0 ? out.args : scratch);
    if (out.variants == 0) out.op = op;
    ++out.variants;
    if (err && !first) first = err;
  }
  return first;
}

base::Error ReadScript(const Value& v, Script& out) {
  const jsonw::Array* a = v.array();
  if (a == nullptr) return v.IsNull() ? base::Error() : TypeError(v, "script", "[]instructionT");
  if (a->size() > kMaxInstructionsPerScript) return base::NewError("too many instructions in a script");
  out.Instructions.assign(a->size(), Instruction());
  // Decoding errors are held back until every instruction has been counted. If instruction 0 has a
  // number where a string belongs and instruction 1 names no known kind, the error returned is the
  // count error for instruction 1.
  base::Error kept;
  for (size_t i = 0; i < a->size(); ++i) {
    base::Error err = ReadInstruction((*a)[i], out.Instructions[i]);
    if (err && !kept) kept = err;
  }
  for (size_t i = 0; i < out.Instructions.size(); ++i) {
    const int n = out.Instructions[i].variants;
    if (n == 1) continue;
    if (i == 0) return base::Errorf("%v != 1 variants appeared in instruction %v", n, i);
    return base::Errorf("%v != 1 variants appeared in instruction %v; previous: %v", n, i,
                        out.Instructions[i - 1].String());
  }
  return kept;
}

base::Error ReadServices(const Value& v, std::map<oxbeam1::ProofType, std::vector<Script>>& out) {
  if (v.IsNull()) return {};
  const jsonw::Object* o = v.object();
  if (o == nullptr) return TypeError(v, "services", "servicesT");
  const auto& types = oxbeam1::ProofTypeMap();
  for (const auto& [key, list] : *o) {
    if (list.IsNull()) continue;
    const jsonw::Array* a = list.array();
    if (a == nullptr) return TypeError(list, key, "[]scriptT");
    if (a->size() > kMaxScriptsPerService) return base::NewError("too many scripts for a service");
    std::vector<Script> scripts(a->size());
    for (size_t i = 0; i < a->size(); ++i) TARN_RETURN_IF_ERROR(ReadScript((*a)[i], scripts[i]));
    // The type is looked up only after the scripts are decoded, so a malformed script fails the
    // program even under a service name that is not known. A known name with an empty list does
    // get an entry, and two spellings of one service leave the scripts of the one visited last.
    auto it = types.find(Upper(key));
    if (it != types.end()) out[it->second] = std::move(scripts);
  }
  return {};
}

base::Error ReadProgram(const Value& v, Program& out) {
  const jsonw::Object* o = v.object();
  if (o == nullptr) return TypeError(v, "program", "pvlT");
  base::Error first;
  for (const auto& [key, member] : *o) {
    const std::string k = libob::ToLowerASCII(key);
    base::Error err;
    // A null here leaves the version at -1, which Parse reports as required.
    if (k == "pvl_version") err = ReadInt(member, k, out.PvlVersion);
    if (k == "revision") err = ReadInt(member, k, out.Revision);
    if (k == "services") err = ReadServices(member, out.Services);
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace

// The index is not checked, so op must be one of the enumerators. The view points at a string
// literal and stays valid.
std::string_view OpName(Op op) { return kOpNames[static_cast<size_t>(op)]; }

std::string Instruction::Name() const {
  // With no variant, op still holds its default, kAssertRegexMatch, which would otherwise be
  // reported as the name.
  return variants == 0 ? std::string("<invalid instruction>") : std::string(OpName(op));
}

std::string Instruction::String() const { return base::Format("[ins %v]", Name()); }

base::Result<Program> Parse(std::string_view text) {
  if (text.size() > kMaxProgramBytes) return base::NewError("program too large");
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper w, jsonw::Wrapper::Unmarshal(text));
  Program p;
  // Errors in the content come before the version checks, so a bad service is reported even when
  // pvl_version is absent too. p holds its own copies and does not depend on w afterwards.
  TARN_RETURN_IF_ERROR(ReadProgram(w.GetDataOrNil(), p));
  if (p.PvlVersion == -1) return base::NewError("pvl_version required");
  if (p.Revision == -1) return base::NewError("revision required");
  return p;
}

}  // namespace pvl
