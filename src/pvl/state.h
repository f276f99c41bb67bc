// The state a script carries from step to step, and the debug lines that
// trace a check. Internal to the interpreter.
#pragma once

#include <memory>
#include <string>

#include "base/format.h"
#include "jsonw/value.h"
#include "libob/errors/proof_errors.h"
#include "libob/http/html.h"
#include "pvl/check.h"
#include "pvl/program.h"
#include "pvl/regs.h"

namespace pvl {

struct FetchResult {
  std::string mode;  // "string", "html" or "json"
  std::string String;
  std::shared_ptr<libob::HTMLDocument> HTML;
  jsonw::Value JSON;
};

struct ScriptState {
  int WhichScript = 0;
  int PC = 0;
  oxbeam1::ProofType Service{};
  NamedRegsStore Regs;
  std::string Sig;  // the opened signature's body
  std::shared_ptr<const FetchResult> Fetched;
};

// The check's outside world: the proof context, its PVL logger and the
// environment's services.
struct Ext {
  const libob::ProofContext& ctx;
  const CheckEnv& env;
  const ProofInfo& info;
  std::shared_ptr<logger::Logger> log;

  template <typename... Args>
  void Debug(std::string_view format, const Args&... args) const {
    if (log) log->CDebugf(ctx.GetNetContext(), "PVL %s", base::Format(format, args...));
  }
  template <typename... Args>
  void DebugWithPosition(oxbeam1::ProofType service, int script, int pc, std::string_view format,
                         const Args&... args) const {
    if (log) {
      log->CDebugf(ctx.GetNetContext(), "PVL @(service:%v script:%v pc:%v) %s", DebugServiceToString(service), script,
                   pc, base::Format(format, args...));
    }
  }
  template <typename... Args>
  void DebugWithState(const ScriptState& s, std::string_view format, const Args&... args) const {
    DebugWithPosition(s.Service, s.WhichScript, s.PC, format, args...);
  }
  void DebugWithStateError(const ScriptState& s, const base::Error& err) const;
};

// The proof error's status and description; a plain error counts as an
// internal error.
oxbeam1::ProofStatus StatusOf(const base::Error& err);
std::string DescOf(const base::Error& err);

inline libob::ProofErrorImpl Invalid(std::string desc) {
  return libob::ProofErrorImpl(oxbeam1::ProofStatus::INVALID_PVL, std::move(desc));
}

// Validation (before anything runs).
[[nodiscard]] base::Error ValidateChunk(const Ext& ext, const Program& p, oxbeam1::ProofType service);
base::Result<const std::vector<Script>*> ChunkGetScripts(const Program& p, oxbeam1::ProofType service);

// The instructions; each returns the error of its step.
[[nodiscard]] base::Error StepInstruction(const Ext& ext, const Instruction& ins, ScriptState& s);
[[nodiscard]] base::Error StepFetch(const Ext& ext, const Operands& op, ScriptState& s);
[[nodiscard]] base::Error StepParseHTML(const Ext& ext, const Operands& op, ScriptState& s);
[[nodiscard]] base::Error StepSelectorJSON(const Ext& ext, const Operands& op, ScriptState& s);
[[nodiscard]] base::Error StepSelectorCSS(const Ext& ext, const Operands& op, ScriptState& s);

// JSON selection, for tests as well.
base::Result<std::vector<std::string>> RunSelectorJSON(const Ext& ext, const jsonw::Value& v,
                                                       std::span<const SelectorEntry> entries);
base::Result<std::vector<int>> RunSelectorCSS(const libob::HTMLDocument& doc, std::span<const SelectorEntry> entries);

}  // namespace pvl
