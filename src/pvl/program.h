// A proof-verification program: JSON that tells, per proof service, how to
// fetch a posted proof and which checks its content must pass. Programs are
// outside data, so decoding bounds their size and shape.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "jsonw/value.h"
#include "protocol/oxbeam1/enums.h"

namespace pvl {

// The program as it arrives, with the hash of the kit it came from.
struct PvlUnparsed {
  std::string Hash;
  std::string Pvl;
};

// A custom error that replaces the error an instruction reports.
struct ErrorT {
  oxbeam1::ProofStatus Status{};
  std::string Description;
};

// One step of a selection; exactly one flag is set.
struct SelectorEntry {
  bool IsIndex = false;
  bool IsKey = false;
  bool IsAll = false;
  bool IsContents = false;
  int64_t Index = 0;
  std::string Key;
};

enum class Op {
  kAssertRegexMatch,
  kAssertFindBase64,
  kAssertCompare,
  kWhitespaceNormalize,
  kRegexCapture,
  kReplaceAll,
  kParseURL,
  kFetch,
  kParseHTML,
  kSelectorJSON,
  kSelectorCSS,
  kFill,
};
inline constexpr int kOpCount = 12;
// The instruction's JSON key.
std::string_view OpName(Op op);

// The operands of every instruction kind; each kind reads only its own.
struct Operands {
  std::string Pattern;
  bool CaseInsensitive = false;
  bool MultiLine = false;
  std::string From;
  bool Negate = false;
  std::string Needle;
  std::string Haystack;
  std::string Cmp;
  std::string A;
  std::string B;
  std::string Into;
  std::vector<std::string> IntoList;  // regex_capture's "into"
  std::string Old;
  std::string New;
  std::string Path;
  std::string Host;
  std::string Scheme;
  std::string Kind;  // fetch
  std::vector<SelectorEntry> Selectors;
  std::string Attr;
  bool Data = false;
  bool Multi = false;
  std::string With;
  std::optional<ErrorT> Error;
};

// An instruction: one of twelve kinds. Only the first variant present keeps
// its operands; `variants` counts them all, so a program with anything but
// one per instruction is refused.
struct Instruction {
  int variants = 0;
  Op op = Op::kAssertRegexMatch;
  Operands args;

  // The name of the first variant, or "<invalid instruction>".
  std::string Name() const;
  // "[ins name]".
  std::string String() const;
};

struct Script {
  std::vector<Instruction> Instructions;
};

struct Program {
  int64_t PvlVersion = -1;
  int64_t Revision = -1;
  std::map<oxbeam1::ProofType, std::vector<Script>> Services;
};

// What a program may hold; a program past these is refused as it decodes.
inline constexpr size_t kMaxProgramBytes = 1 << 20;
inline constexpr size_t kMaxScriptsPerService = 64;
inline constexpr size_t kMaxInstructionsPerScript = 256;
inline constexpr size_t kMaxSelectors = 64;

// Decodes a program; "pvl_version required" and "revision required" when
// either is missing or -1.
base::Result<Program> Parse(std::string_view text);

// A whole JSON number that fits 64 bits, read from its text when it was kept
// as text; nullopt for anything else.
std::optional<int64_t> JSONInteger(const jsonw::Value& v);

}  // namespace pvl
