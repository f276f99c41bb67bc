// Proof links, the self-signature and service blocks.
#include "libob/sigchain/remote_proof_links.h"

#include "base/format.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/typed_link_table.h"
#include "libob/tables/services.h"
#include "libob/util/text.h"

namespace libob {

namespace {

jsonw::Wrapper StringNode(std::string s) { return jsonw::Wrapper::NewString(std::move(s)); }

}  // namespace

std::string ServiceBlock::ToIDString() const { return social ? id + "@" + typ : typ + "://" + id; }

std::optional<oxbeam1::ProofType> RemoteServiceType(const std::string& key) {
  const auto& table = RemoteServiceTypes();
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return static_cast<oxbeam1::ProofType>(it->second);
}

// The keys present decide the shape: a protocol means a web or DNS proof, and its absence means a
// social account. An empty typ at the end marks a block that fitted neither. The proof type is
// copied from the caller, not worked out from the block.
base::Result<ServiceBlock> ParseServiceBlock(const jsonw::Wrapper& w, oxbeam1::ProofType type) {
  ServiceBlock out;
  out.proofType = type;
  if (base::Result<std::string> protocol = w.AtKey("protocol").GetString(); protocol.ok()) {
    // A readable hostname rules out the domain branch, so a "dns" block that also carries a
    // hostname is refused even if its domain is valid.
    if (base::Result<std::string> host = w.AtKey("hostname").GetString(); host.ok()) {
      if (*protocol == "http:" || *protocol == "https:") {
        // Drops the trailing colon, so "https:" is stored as "https".
        out.typ = protocol->substr(0, protocol->size() - 1);
        out.id = *host;
      }
    } else if (base::Result<std::string> domain = w.AtKey("domain").GetString(); domain.ok() && *protocol == "dns") {
      out.typ = "dns";
      out.id = *domain;
    }
  } else {
    base::Result<std::string> name = w.AtKey("name").GetString();
    base::Result<std::string> user = w.AtKey("username").GetString();
    // Both strings are needed; a block with a name but no username leaves typ empty and is refused
    // below.
    if (name.ok() && user.ok()) {
      out.typ = *name;
      out.id = *user;
      out.social = true;
    }
  }
  if (out.typ.empty()) return base::NewError("Unrecognized Web proof @" + w.MarshalToDebug());
  return out;
}

// Builds the part shared by the proof statements, which RemoteProofTrackingStatement then extends.
// A link that was not unpacked gets 0 for both times.
jsonw::Wrapper BaseToTrackingStatement(const GenericChainLink& link, oxbeam1::ProofState state) {
  ChainLink& cl = link.Link();
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  jsonw::Wrapper proof = jsonw::Wrapper::NewDictionary();
  (void)proof.SetKey("state", jsonw::Wrapper::NewInt64(static_cast<int64_t>(state)));
  // An absent or zero-length prev is written as JSON null below, not as an empty string.
  LinkID prev = cl.GetPrev();
  // Setting keys on a fresh dictionary cannot fail.
  (void)out.SetKey("curr", StringNode(cl.GetLinkID().String()));
  (void)out.SetKey("sig_id", StringNode(link.GetSigID().String()));
  (void)out.SetKey("remote_key_proof", proof);
  (void)out.SetKey("prev", prev.bytes().empty() ? jsonw::Wrapper::NewNil() : StringNode(prev.String()));
  (void)out.SetKey("ctime", jsonw::Wrapper::NewInt64(cl.unpacked ? cl.unpacked->ctime : 0));
  (void)out.SetKey("etime", jsonw::Wrapper::NewInt64(cl.unpacked ? cl.unpacked->etime : 0));
  return out;
}

namespace {

base::Result<std::optional<jsonw::Wrapper>> RemoteProofTrackingStatement(const RemoteProofChainLink& link,
                                                                          oxbeam1::ProofState state) {
  jsonw::Wrapper out = BaseToTrackingStatement(link, state);
  // TableKey gives "http" for an https proof, so both protocols look up the same entry. An unknown
  // key is an error here, while SocialProofChainLink::GetProofType answers NONE for it.
  std::optional<oxbeam1::ProofType> type = RemoteServiceType(link.TableKey());
  if (!type) {
    return base::NewError(
        base::Format("No service type found for %q in proof %d", link.TableKey(), link.GetSeqno()));
  }
  // The added keys are not written back into out, so this relies on the wrapper referring to the
  // node inside it.
  jsonw::Wrapper proof = out.AtKey("remote_key_proof");
  (void)proof.SetKey("proof_type", jsonw::Wrapper::NewInt64(static_cast<int64_t>(*type)));
  (void)proof.SetKey("check_data_json", link.CheckDataJSON().value_or(jsonw::Wrapper::NewNil()));
  (void)out.SetKey("sig_type", jsonw::Wrapper::NewInt64(2));
  return std::optional<jsonw::Wrapper>(out);
}

}  // namespace

// Reverses the mapping of ParseServiceBlock: "https" becomes "https:" again beside a hostname,
// while DNS keeps its bare name and stores the host under "domain".
std::optional<jsonw::Wrapper> WebProofChainLink::CheckDataJSON() const {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  if (protocol == "dns") {
    (void)out.SetKey("protocol", StringNode("dns"));
    (void)out.SetKey("domain", StringNode(hostname));
  } else {
    (void)out.SetKey("protocol", StringNode(protocol + ":"));
    (void)out.SetKey("hostname", StringNode(hostname));
  }
  return out;
}

oxbeam1::ProofType WebProofChainLink::GetProofType() const {
  return protocol == "dns" ? oxbeam1::ProofType::DNS : oxbeam1::ProofType::GENERIC_WEB_SITE;
}

base::Result<std::optional<jsonw::Wrapper>> WebProofChainLink::ToTrackingStatement(oxbeam1::ProofState state) const {
  return RemoteProofTrackingStatement(*this, state);
}

// A service key may hold several hosts, and a match with any one of them is enough. If the track
// recorded example.com under "http", an http proof of it gives no difference and an https proof
// gives an upgrade. A host recorded only under "https" counts as new for an http proof.
std::shared_ptr<TrackDiff> WebProofChainLink::ComputeTrackDiff(const TrackedIDs& tracked) const {
  auto holds_host = [&](const std::string& key) {
    auto it = tracked.find(key);
    if (it == tracked.end()) return false;
    for (const std::string& id : it->second) {
      if (Cicmp(id, hostname)) return true;
    }
    return false;
  };
  // The exact protocol is tried first; otherwise a host tracked under both http and https would be
  // reported as an upgrade.
  if (holds_host(protocol)) return std::make_shared<TrackDiffNone>();
  if (protocol == "https" && holds_host("http")) return std::make_shared<TrackDiffUpgraded>("http", "https");
  return std::make_shared<TrackDiffNew>();
}

void WebProofChainLink::insertIntoTable(TypedLinkTable& table) {
  // Unlike CryptocurrencyChainLink, this does not call the base class's insertIntoTable; the
  // table's insertRemoteProof takes over the whole insertion. The link must be owned by a shared
  // pointer.
  table.insertRemoteProof(std::static_pointer_cast<RemoteProofChainLink>(shared_from_this()));
}

std::optional<jsonw::Wrapper> SocialProofChainLink::CheckDataJSON() const {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  (void)out.SetKey("username", StringNode(username));
  (void)out.SetKey("name", StringNode(service));
  return out;
}

// A service name that is not in the table yields NONE without an error.
oxbeam1::ProofType SocialProofChainLink::GetProofType() const {
  return RemoteServiceType(service).value_or(oxbeam1::ProofType::NONE);
}

base::Result<std::optional<jsonw::Wrapper>> SocialProofChainLink::ToTrackingStatement(
    oxbeam1::ProofState state) const {
  return RemoteProofTrackingStatement(*this, state);
}

// Compares with the last recorded account only, in line with LastWriterWins. For a service tracked
// as "alice" and then "bob", a proof for "bob" gives no difference and one for "alice" clashes
// with the expected "bob".
std::shared_ptr<TrackDiff> SocialProofChainLink::ComputeTrackDiff(const TrackedIDs& tracked) const {
  auto it = tracked.find(service);
  // The empty list is tested as well because calling back on it would be undefined.
  if (it == tracked.end() || it->second.empty()) return std::make_shared<TrackDiffNew>();
  const std::string& expected = it->second.back();
  if (Cicmp(expected, username)) return std::make_shared<TrackDiffNone>();
  return std::make_shared<TrackDiffClash>(username, expected);
}

void SocialProofChainLink::insertIntoTable(TypedLinkTable& table) {
  table.insertRemoteProof(std::static_pointer_cast<RemoteProofChainLink>(shared_from_this()));
}

base::Result<std::shared_ptr<SelfSigChainLink>> ParseSelfSigChainLink(ChainLink& link) {
  auto out = std::make_shared<SelfSigChainLink>(&link);
  TARN_ASSIGN_OR_RETURN(out->device, out->OptionalDeviceOf());
  return out;
}

// Chooses the link class from the service block: none gives a self-signature, a social block a
// social proof, and anything else that parses a web proof. The result is returned as the common
// base type, so callers use the virtual methods to tell them apart.
base::Result<std::shared_ptr<RemoteProofChainLink>> ParseWebServiceBinding(ChainLink& link) {
  // Read from the packed link, not from the payload; a missing text becomes an empty string and
  // does not fail the parse.
  std::string proof_text = link.packed.AtKey("proof_text_full").GetString().value_or("");
  jsonw::Wrapper service =
      link.payloadJSON ? link.payloadJSON->AtPath("body.service") : jsonw::Wrapper().AtKey("body");
  // A missing or null service selects the self-signature. A service that is present but
  // unrecognized is an error below and does not fall back to one.
  if (!service.IsOk() || service.IsNil()) {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<SelfSigChainLink> self, ParseSelfSigChainLink(link));
    return std::static_pointer_cast<RemoteProofChainLink>(self);
  }
  // NONE is enough here because the block's type is not passed on; the proof links derive theirs
  // from the protocol or service name.
  base::Result<ServiceBlock> block = ParseServiceBlock(service, oxbeam1::ProofType::NONE);
  if (!block.ok()) {
    // A temporary link, made only to get the debug string for the message.
    GenericChainLink base(&link);
    return base::NewError(base::Format("%s @%s", block.error().Message(), base.ToDebugString()));
  }
  if (block->social) {
    return std::static_pointer_cast<RemoteProofChainLink>(
        std::make_shared<SocialProofChainLink>(&link, block->typ, block->id, proof_text));
  }
  // ParseServiceBlock leaves "http", "https" or "dns" as the typ of a block that is not social, so
  // the protocol field holds one of these without its colon.
  return std::static_pointer_cast<RemoteProofChainLink>(
      std::make_shared<WebProofChainLink>(&link, block->typ, block->id, proof_text));
}

}  // namespace libob
