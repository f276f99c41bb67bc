/*
 * Runs a proof-checking program against one posted proof and stops at the first script that
 * passes. CheckProof builds the Ext that the steps share and hands over to CheckProofInner, which
 * parses and validates the program, opens the signature, checks the host and protocol, and then
 * runs the scripts. Each run gets a ScriptState of its own, filled from the proof by StartState,
 * so registers do not carry over from one attempt to the next. An empty base::Error means success
 * throughout.
 */
#include "pvl/check.h"

#include "base/format.h"
#include "codec/base64.h"
#include "pvl/state.h"

namespace pvl {
namespace {

using libob::NewProofError;
using oxbeam1::ProofStatus;
using oxbeam1::ProofType;

struct OpenedSig {
  std::string body;
  oxbeam1::SigID id;
};

// PGP text goes to env.pgp only when one is set. Without it the text falls to libob::OpenSig,
// which fails on it, and the caller reports BAD_SIGNATURE.
base::Result<OpenedSig> OpenSig(const CheckEnv& env, std::string_view armored) {
  base::Result<libob::OpenedSignature> opened =
      libob::IsPGPSignatureText(armored) && env.pgp != nullptr ? env.pgp->OpenPGPSig(armored) : libob::OpenSig(armored);
  if (!opened.ok()) return opened.error();
  const base::Bytes& body = opened->body;
  return OpenedSig{std::string(reinterpret_cast<const char*>(body.data()), body.size()), opened->id};
}

// The registers username_service, hostname and protocol are either set or banned, never just left
// out, so a script that reads one its service lacks fails as a faulty program. A web site gets
// hostname and protocol, DNS gets hostname alone, and the other services get username_service
// alone.
base::Result<ScriptState> StartState(const ProofInfo& info, ProofType service, const OpenedSig& sig, int which) {
  ScriptState s;
  s.WhichScript = which;
  s.Service = service;
  s.Sig = sig.body;
  const bool web = service == ProofType::GENERIC_WEB_SITE;
  const bool dns = service == ProofType::DNS;
  TARN_RETURN_IF_ERROR(s.Regs.Set("hint_url", info.APIURL));
  if (web || dns) {
    TARN_RETURN_IF_ERROR(s.Regs.Ban("username_service"));
  } else {
    TARN_RETURN_IF_ERROR(s.Regs.Set("username_service", info.RemoteUsername));
  }
  TARN_RETURN_IF_ERROR(s.Regs.Set("username_oxbeam", info.Username));
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig.body.data());
  TARN_RETURN_IF_ERROR(s.Regs.Set("sig", codec::Base64Encode(std::span(bytes, sig.body.size()))));
  TARN_RETURN_IF_ERROR(s.Regs.Set("sig_id_medium", sig.id.ToMediumID()));
  TARN_RETURN_IF_ERROR(s.Regs.Set("sig_id_short", sig.id.ToShortID()));
  if (web || dns) {
    TARN_RETURN_IF_ERROR(s.Regs.Set("hostname", info.Hostname));
  } else {
    TARN_RETURN_IF_ERROR(s.Regs.Ban("hostname"));
  }
  if (web) {
    // CheckProofInner has turned away a bad protocol by now. The call is made again for the bare
    // form, as "https:" gives "https".
    auto [bare, ok] = ValidateProtocol(info.Protocol, {"http", "https"});
    if (!ok) return NewProofError(ProofStatus::BAD_SIGNATURE, "Bad protocol in sig: %s", info.Protocol);
    TARN_RETURN_IF_ERROR(s.Regs.Set("protocol", bare));
  } else {
    TARN_RETURN_IF_ERROR(s.Regs.Ban("protocol"));
  }
  return s;
}

base::Error RunScript(const Ext& ext, const Script& script, ScriptState& s) {
  // A script with no steps would otherwise fall through the loop and count as a pass.
  if (script.Instructions.empty()) {
    base::Error err = Invalid("Empty scripts are not allowed.");
    ext.DebugWithStateError(s, err);
    return err;
  }
  for (const Instruction& ins : script.Instructions) {
    TARN_RETURN_IF_ERROR(StepInstruction(ext, ins, s));
    // PC moves on only after a step succeeds, so after a failure it still stands at the failing
    // step.
    ++s.PC;
  }
  return {};
}

base::Result<std::vector<std::string>> LookupTXT(const Ext& ext, std::string_view domain) {
  if (ext.info.stub_dns) return ext.info.stub_dns->LookupTXT(ext.ctx.GetNetContext(), domain);
  if (ext.env.resolver == nullptr) return base::NewError("no DNS resolver");
  return ext.env.resolver->LookupTXT(ext.ctx.GetNetContext(), domain);
}

base::Error RunDNSOne(const Ext& ext, std::string_view domain, const std::vector<Script>& scripts,
                      const OpenedSig& sig) {
  base::Result<std::vector<std::string>> records = LookupTXT(ext, domain);
  if (!records.ok()) {
    return NewProofError(ProofStatus::DNS_ERROR, "DNS failure for %s: %s", domain, records.error().Message());
  }
  for (const std::string& record : *records) {
    ext.Debug("For DNS domain '%s' got TXT record: '%s'", domain, record);
    // Every script is tried on a record before the next record is taken, so two records and three
    // scripts can take six runs. The error of a failed run is dropped, and the caller sees only
    // how many records were checked.
    for (size_t i = 0; i < scripts.size(); ++i) {
      TARN_ASSIGN_OR_RETURN(ScriptState s, StartState(ext.info, ProofType::DNS, sig, static_cast<int>(i)));
      TARN_RETURN_IF_ERROR(s.Regs.Set("txt", record));
      if (!RunScript(ext, scripts[i], s)) return {};
    }
  }
  return NewProofError(ProofStatus::NOT_FOUND,
                       "Checked %d TXT entries of %s, but didn't find signature oxbeam-site-verification=%s",
                       records->size(), domain, sig.id.ToMediumID());
}

base::Error RunDNS(const Ext& ext, std::string_view host, const std::vector<Script>& scripts, const OpenedSig& sig) {
  std::vector<base::Error> errs;
  for (const std::string& domain : {std::string(host), "_oxbeam." + std::string(host)}) {
    ext.Debug("Trying DNS for domain: %v", domain);
    base::Error err = RunDNSOne(ext, domain, scripts, sig);
    if (!err) return {};
    errs.push_back(err);
  }
  // Both domains have failed by now, so errs holds two entries. The bare host's status stands:
  // DNS_ERROR there and NOT_FOUND under _oxbeam give DNS_ERROR with both descriptions.
  return libob::ProofErrorImpl(StatusOf(errs[0]), DescOf(errs[0]) + "; " + DescOf(errs[1]));
}

base::Error CheckProofInner(const Ext& ext, std::string_view pvl, ProofType service) {
  base::Result<Program> program = Parse(pvl);
  if (!program.ok()) return Invalid(base::Format("Could not parse pvl: %v", program.error().Message()));
  // The program is validated before the signature is opened, so when both are at fault the result
  // is INVALID_PVL.
  TARN_RETURN_IF_ERROR(ValidateChunk(ext, *program, service));
  base::Result<OpenedSig> sig = OpenSig(ext.env, ext.info.ArmoredSig);
  if (!sig.ok()) return NewProofError(ProofStatus::BAD_SIGNATURE, "Bad signature: %v", sig.error().Message());
  TARN_ASSIGN_OR_RETURN(const std::vector<Script>* scripts, ChunkGetScripts(*program, service));
  const bool web = service == ProofType::GENERIC_WEB_SITE;
  // This has to come before RunDNS and StartState, which put the hostname into lookups and
  // registers.
  if ((web || service == ProofType::DNS) && !ValidateDomain(ext.info.Hostname)) {
    return NewProofError(ProofStatus::BAD_SIGNATURE, "Bad hostname in sig: %s", ext.info.Hostname);
  }
  if (web && !ValidateProtocol(ext.info.Protocol, {"http", "https"}).second) {
    return NewProofError(ProofStatus::BAD_SIGNATURE, "Bad protocol in sig: %s", ext.info.Protocol);
  }
  if (service == ProofType::DNS) return RunDNS(ext, ext.info.Hostname, *scripts, *sig);

  std::vector<base::Error> errs;
  for (size_t i = 0; i < scripts->size(); ++i) {
    TARN_ASSIGN_OR_RETURN(ScriptState s, StartState(ext.info, service, *sig, static_cast<int>(i)));
    base::Error err = RunScript(ext, (*scripts)[i], s);
    if (!err) return {};
    errs.push_back(err);
  }
  // A lone script's error keeps its own description. With several, the first script's status is
  // kept under a general text, and the details go only to the log.
  if (errs.size() == 1) return errs[0];
  for (const base::Error& e : errs) ext.Debug("multiple failures include: %v", e.Message());
  return libob::ProofErrorImpl(StatusOf(errs[0]), "Multiple errors while verifying proof");
}

}  // namespace

// An error that is not a ProofError counts as INTERNAL_ERROR, so callers can compare statuses
// without knowing the error's type.
oxbeam1::ProofStatus StatusOf(const base::Error& err) {
  if (const auto* p = base::errorAs<libob::ProofError>(err)) return p->GetProofStatus();
  return ProofStatus::INTERNAL_ERROR;
}

std::string DescOf(const base::Error& err) {
  if (const auto* p = base::errorAs<libob::ProofError>(err)) return p->GetDesc();
  return err.Message();
}

void Ext::DebugWithStateError(const ScriptState& s, const base::Error& err) const {
  DebugWithState(s, "Error code=%v: %v", StatusOf(err), DescOf(err));
}

base::Result<std::vector<std::string>> StubDNSEngine::LookupTXT(const base::Context&, std::string_view domain) {
  auto it = canned_.find(domain);
  if (it == canned_.end()) {
    // No method sets ok_ back, so one missing domain marks the engine for the rest of its life.
    ok_ = false;
    return std::vector<std::string>{};
  }
  // "ERROR" next to other records is returned as plain data.
  if (it->second.size() == 1 && it->second[0] == "ERROR") return base::NewError("fake dns error");
  return it->second;
}

ProofInfo NewProofInfo(const libob::ProofLink& link, std::string_view api_url) {
  ProofInfo info;
  info.ArmoredSig = link.GetArmoredSig();
  info.Username = link.GetUsername();
  info.RemoteUsername = link.GetRemoteUsername();
  info.Hostname = link.GetHostname();
  info.Protocol = link.GetProtocol();
  info.APIURL = std::string(api_url);
  return info;
}

base::Error CheckProof(const libob::ProofContext& ctx, const CheckEnv& env, std::string_view pvl, ProofType service,
                       const ProofInfo& info) {
  std::shared_ptr<logger::Logger> log = ctx.GetLog();
  const Ext ext{ctx, env, info, log ? log->CloneWithAddedDepth(1) : nullptr};
  base::Error err = CheckProofInner(ext, pvl, service);
  if (!err) return {};
  // Logged before the INVALID_PVL text is swapped below, because the swap drops the detail.
  ext.Debug("CheckProof failed: %v", err.Message());
  if (StatusOf(err) == ProofStatus::INVALID_PVL) {
    return Invalid("Invalid proof verification instructions! Let us know at " + env.issue_tracker);
  }
  return err;
}

}  // namespace pvl
