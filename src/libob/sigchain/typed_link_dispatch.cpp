// Picking a link's kind by its payload's body.type, and the reverse
// signature that a delegated key makes over its own delegation.
#include <functional>
#include <map>

#include "base/format.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyfamily/computed_key_family.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/sigchain/typed_chain_link.h"

namespace libob {

namespace {

using Parser = std::function<base::Result<std::shared_ptr<TypedChainLink>>(ChainLink&)>;

template <typename Kind>
Parser As(base::Result<std::shared_ptr<Kind>> (*parse)(ChainLink&)) {
  return [parse](ChainLink& link) -> base::Result<std::shared_ptr<TypedChainLink>> {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<Kind> kind, parse(link));
    return std::static_pointer_cast<TypedChainLink>(kind);
  };
}

const std::map<std::string, Parser, std::less<>>& Parsers() {
  static const auto* parsers = new std::map<std::string, Parser, std::less<>>{
      {"eldest", As(&ParseEldestChainLink)},
      {"web_service_binding", As(&ParseWebServiceBinding)},
      {"track", As(&ParseTrackChainLink)},
      {"untrack", As(&ParseUntrackChainLink)},
      {"cryptocurrency", As(&ParseCryptocurrencyChainLink)},
      {"revoke", As(&ParseRevokeChainLink)},
      {"sibkey", As(&ParseSibkeyChainLink)},
      {"subkey", As(&ParseSubkeyChainLink)},
      {"pgp_update", As(&ParsePGPUpdateChainLink)},
      {"per_user_key", As(&ParsePerUserKeyChainLink)},
      {"device", As(&ParseDeviceChainLink)},
  };
  return *parsers;
}

base::Result<std::shared_ptr<TypedChainLink>> ParseTyped(ChainLink& link, const GenericChainLink& base) {
  base::Result<std::string> type =
      link.payloadJSON ? link.payloadJSON->AtPath("body.type").GetString() : base::Result<std::string>(std::string());
  if (!type.ok() || type->empty()) return base::NewError("No type in signature @" + base.ToDebugString());
  auto it = Parsers().find(*type);
  if (it == Parsers().end()) {
    return base::NewError(base::Format("Unknown signature type %s @%s", *type, base.ToDebugString()));
  }
  return it->second(link);
}

}  // namespace

std::pair<std::shared_ptr<TypedChainLink>, std::shared_ptr<Warning>> NewTypedChainLink(ChainLink& link) {
  if (link.typed != nullptr) return {link.typed, nullptr};
  auto base = std::make_shared<GenericChainLink>(&link);
  base::Result<std::shared_ptr<TypedChainLink>> kind = ParseTyped(link, *base);
  if (!kind.ok()) {
    link.typed = base;
    return {base, ErrorToWarning(kind.error())};
  }
  link.typed = *kind;
  return {*kind, nullptr};
}

base::Result<jsonw::Wrapper> makeDeepCopy(const jsonw::Wrapper& w) {
  TARN_ASSIGN_OR_RETURN(std::string text, w.Marshal());
  return jsonw::Wrapper::Unmarshal(text);
}

// The key logs nothing of its own, so the context only carries the call.
base::Error VerifyReverseSig(GlobalContext&, const GenericKey& key, const std::string& path,
                             const jsonw::Wrapper& payload, const std::string& reverse_sig) {
  base::Result<VerifiedPayload> verified = key.VerifyStringAndExtract(base::Context::Background(), reverse_sig);
  if (!verified.ok()) {
    return ReverseSigError(base::Format("Failed to verify/extract sig: %s", verified.error().Message()));
  }
  base::Result<jsonw::Wrapper> extracted = jsonw::Wrapper::Unmarshal(verified->payload.view());
  base::Result<std::string> canonical = extracted.ok() ? extracted->Marshal() : extracted.error();
  if (!canonical.ok()) {
    return ReverseSigError(base::Format("Failed to canonicalize json: %s", canonical.error().Message()));
  }
  base::Result<jsonw::Wrapper> copy = makeDeepCopy(payload);
  if (!copy.ok()) return ReverseSigError(base::Format("Failed to copy payload json: %s", copy.error().Message()));
  base::Error set = copy->SetValueAtPath(path, jsonw::Wrapper::NewNil());
  base::Result<std::string> remarshaled = set ? base::Result<std::string>(set) : copy->Marshal();
  if (!remarshaled.ok()) {
    return ReverseSigError(base::Format("Can't remarshal JSON statement: %s", remarshaled.error().Message()));
  }
  if (*canonical != *remarshaled) {
    return ReverseSigError(base::Format("JSON mismatch: %s != %s", *canonical, *remarshaled));
  }
  return {};
}

base::Error SibkeyChainLink::VerifyReverseSig(const ComputedKeyFamilyStandard& ckf) const {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, ckf.FindKeyWithKIDUnsafe(kid));
  return libob::VerifyReverseSig(Link().G(), *key, "body.sibkey.reverse_sig", Payload(), reverseSig);
}

base::Error PerUserKeyChainLink::VerifyReverseSig(const ComputedKeyFamilyStandard&) const {
  base::Result<NaclSigningKeyPair> key = ImportNaclSigningKeyPairFromHex(sigKID.String());
  if (!key.ok()) return base::NewError(base::Format("Invalid per-user signing KID: %s", sigKID));
  return libob::VerifyReverseSig(Link().G(), *key, "body.per_user_key.reverse_sig", Payload(), reverseSig);
}

}  // namespace libob
