/*
 * Checks a program's shape for one service before its scripts run. ValidateChunk tests the
 * version, finds the scripts through ChunkGetScripts and hands each to ValidateScript, which walks
 * the instructions in order while tracking the fetch mode. Faults come back as INVALID_PVL errors;
 * those inside a script are also logged with their position.
 */
#include "base/format.h"
#include "pvl/state.h"

namespace pvl {
namespace {

using oxbeam1::ProofType;

// Stops at the script's first fault; the instruction's index serves as the pc in the log.
base::Error ValidateScript(const Ext& ext, const Script& script, ProofType service, int which) {
  auto fail = [&](int pc, const std::string& msg) -> base::Error {
    ext.DebugWithPosition(service, which, pc, "Script failed validation: %s", msg);
    return Invalid(msg);
  };
  if (script.Instructions.empty()) return fail(0, "Empty script");
  const bool dns = service == ProofType::DNS;
  // A DNS script starts with its mode set because it may not fetch; the dns tests below come
  // first, so it gets its own messages.
  bool mode_set = dns;
  std::string mode = dns ? "dns" : "";
  for (size_t i = 0; i < script.Instructions.size(); ++i) {
    const Instruction& ins = script.Instructions[i];
    const int pc = static_cast<int>(i);
    if (ins.variants != 1) return fail(pc, "exactly 1 variant must appear in instruction");
    switch (ins.op) {
      case Op::kFetch:
        if (dns) return fail(pc, "DNS script cannot contain fetch instruction");
        if (mode_set) return fail(pc, "Script cannot contain multiple fetch instructions");
        if (ins.args.Kind != "html" && ins.args.Kind != "json" && ins.args.Kind != "string") {
          return fail(pc, base::Format("Unsupported fetch type: %v", ins.args.Kind));
        }
        // From here on a second fetch is refused, and the kind decides which selectors fit: a json
        // selector after an "html" fetch fails.
        mode_set = true;
        mode = ins.args.Kind;
        break;
      case Op::kSelectorJSON:
        if (dns) return fail(pc, "DNS script cannot use json selector");
        if (!mode_set) return fail(pc, "Script cannot select before fetch");
        if (mode != "json") return fail(pc, base::Format("Script contains json selector in non-json mode (%v)", mode));
        break;
      case Op::kSelectorCSS:
        if (!ins.args.Attr.empty() && ins.args.Data) {
          return fail(pc, "Script contains css selector with both 'attr' and 'data' set");
        }
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

base::Result<const std::vector<Script>*> ChunkGetScripts(const Program& p, ProofType service) {
  auto it = p.Services.find(service);
  if (it == p.Services.end()) return Invalid(base::Format("No entry for service: %v", DebugServiceToString(service)));
  // The pointer leads into p, so p must outlive its use.
  return &it->second;
}

base::Error ValidateChunk(const Ext& ext, const Program& p, ProofType service) {
  if (p.PvlVersion != 1) return Invalid(base::Format("PVL is for the wrong version %v != %v", p.PvlVersion, 1));
  ext.Debug("valid version:%v revision:%v", p.PvlVersion, p.Revision);
  TARN_ASSIGN_OR_RETURN(const std::vector<Script>* scripts, ChunkGetScripts(p, service));
  // Without this test an empty list would skip the loop below and pass as valid.
  if (scripts->empty()) return Invalid(base::Format("Empty scripts list for service: %v", DebugServiceToString(service)));
  base::Error first;
  for (size_t i = 0; i < scripts->size(); ++i) {
    base::Error err = ValidateScript(ext, (*scripts)[i], service, static_cast<int>(i));
    // Goes on after a fault so that each bad script is logged, but returns the earliest: if
    // scripts 1 and 2 fail, the caller gets the error of script 1.
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace pvl
