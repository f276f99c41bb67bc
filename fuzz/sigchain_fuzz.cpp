// Reads arbitrary bytes as what the server and the local database hand the
// sig-chain code: a link record (then checks, types and queries it, and types
// the record itself as a payload), an outer link
// in MessagePack and in base64, a key family, stored key infos, a merkle
// root record, a skip list, a merkle path walked from its first node, and a
// user or team leaf. The first
// byte picks the reader; every answer is a value or a typed error, never a
// crash.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "crypto/hashes/hashes.h"
#include "jsonw/wrapper.h"
#include "libob/keyfamily/key_family.h"
#include "libob/keyfamily/key_infos.h"
#include "libob/merkle/merkle_client.h"
#include "libob/merkle/merkle_path.h"
#include "libob/merkle/merkle_root.h"
#include "libob/naclwrap/packet.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/chain_link_v2.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/sigchain/typed_chain_link.h"
#include "logger/single_context.h"

namespace {


libob::GlobalContext& G() {
  static auto* g = new libob::GlobalContext(logger::NewNull());
  return *g;
}

// The link typed by its payload, and the questions its kind answers.
void ReadTyped(libob::ChainLink& link) {
  auto [typed, warning] = libob::NewTypedChainLink(link);
  (void)typed->Type();
  (void)typed->ToDisplayString();
  (void)typed->ToDebugString();
  (void)typed->GetDevice();
  (void)typed->GetPGPFullHash();
  (void)typed->GetRevocations();
  if (auto* track = dynamic_cast<libob::TrackChainLink*>(typed.get())) {
    (void)track->GetTrackedKeys();
    (void)track->GetEldestKID();
    (void)track->GetTrackedUID();
    (void)track->ToServiceBlocks();
  }
  if (auto* proof = dynamic_cast<libob::RemoteProofChainLink*>(typed.get())) {
    (void)proof->CheckDataJSON();
    (void)proof->ToTrackingStatement(oxbeam1::ProofState::OK);
  }
}

void ReadLink(const jsonw::Wrapper& record) {
  // The record itself as a link's payload.
  libob::ChainLink bare(&G(), nullptr, libob::LinkID(), record);
  bare.payloadJSON = record;
  ReadTyped(bare);
  for (bool trusted : {false, true}) {
    libob::ChainLink link(&G(), nullptr, libob::LinkID(), record);
    (void)link.Unpack(trusted, oxbeam1::UID());  // the queries must hold up after a failed unpack too
    (void)link.VerifyLink();
    (void)link.GetRevocations();
    (void)link.GetRevokeKids();
    (void)link.GetSigchainV2Type();
    (void)link.GetMerkleHashMeta();
    (void)link.GetMerkleSeqno();
    (void)link.IsEldest();
    (void)link.NeedsSignature();
    (void)link.ToMerkleTriple();
    (void)link.checkAgainstMerkleTree(libob::MerkleTriple{.Seqno = link.GetSeqno()});
    (void)link.CheckNameAndID(libob::NewNormalizedUsername("alice"), oxbeam1::UID());
    (void)link.VerifySigWithKeyFamily(base::Context::Background(), std::make_shared<libob::KeyFamily>(&G()),
                                      std::make_shared<libob::ComputedKeyInfos>(&G()));
    (void)link.Pack();
    (void)link.Copy();
    ReadTyped(link);
  }
}

// {"path": steps, "id": identifier}; the root hash is the first node's, so
// the walk gets past the first level.
void WalkPath(const jsonw::Wrapper& w) {
  base::Result<libob::PathSteps> path = libob::importPathFromJSON(w.AtKey("path"));
  if (!path.ok() || path->empty()) return;
  const std::string id = w.AtKey("id").GetString().value_or("0123456789abcdef0123456789abcd19");
  const base::Bytes digest = hashes::Digest(hashes::Kind::kSHA512, base::AsBytes(path->front().node));
  std::array<uint8_t, 64> root{};
  std::copy(digest.span().begin(), digest.span().end(), root.begin());
  (void)libob::VerifyPath(*path, libob::NodeHashLong(root), id);
}

void ReadLeaves(const jsonw::Wrapper& w) {
  logger::Logger& log = *G().GetLog();
  (void)libob::parseTriple(w);
  (void)libob::parseMerkleUserLeaf(base::Context::Background(), w, log);
  (void)libob::parseMerkleTeamLeaf(base::Context::Background(), w, log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: {
      base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(text);
      if (w.ok()) ReadLink(*w);
      break;
    }
    case 1: {
      libob::OuterLinkV2 outer;
      if (!libob::MsgpackDecode(&outer, base::AsBytes(text))) {
        (void)outer.Encode();
        (void)outer.AssertFields(2, 1, libob::LinkID(), libob::LinkID(), libob::SigchainV2TypeEldest);
      }
      (void)libob::DecodeStubbedOuterLinkV2(text);
      (void)libob::DecodeOuterLinkV2(text);
      break;
    }
    case 2: {
      base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(text);
      if (w.ok()) (void)libob::ParseKeyFamily(G(), *w);
      break;
    }
    case 3: {
      base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(text);
      if (!w.ok()) break;
      base::Result<std::shared_ptr<libob::ComputedKeyInfos>> infos = libob::ComputedKeyInfos::UnmarshalJSON(*w);
      if (infos.ok()) (void)(*infos)->MarshalJSON();
      break;
    }
    case 4: {
      base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(text);
      if (!w.ok()) break;
      base::Result<std::shared_ptr<libob::MerkleRoot>> root = libob::NewMerkleRootFromJSON(*w, G());
      if (!root.ok()) break;
      (void)(*root)->ToJSON();
      (void)(*root)->ToSigJSON();
      (void)(*root)->SkipToSeqno((*root)->Seqno() - 1);
      break;
    }
    case 5: {
      // A list of payload texts, checked as a skip sequence between its ends.
      base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(text);
      if (!w.ok()) break;
      base::Result<int> n = w->Len();
      libob::SkipSequence seq;
      for (int i = 0; n.ok() && i < *n && i < 64; ++i) {
        base::Result<std::string> payload = w->AtIndex(i).GetString();
        if (!payload.ok()) break;
        base::Result<libob::MerkleRootPayload> p = libob::NewMerkleRootPayloadFromJSONString(*payload);
        if (p.ok()) seq.push_back(std::move(*p));
      }
      if (seq.empty()) break;
      (void)libob::VerifySkipSequence(base::Context::Background(), G(), seq, seq.front().unpacked.Seqno,
                                      seq.back().unpacked.Seqno);
      break;
    }
    case 6:
    case 7: {
      base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(text);
      if (!w.ok()) break;
      if (data[0] % 9 == 6) {
        WalkPath(*w);
      } else {
        ReadLeaves(*w);
      }
      break;
    }
    default: {
      libob::LinkID id;
      (void)id.UnmarshalJSON(text);
      (void)libob::LinkIDFromHex(text);
      (void)libob::SigchainV2TypeFromV1TypeAndRevocations(text, true);
      break;
    }
  }
  return 0;
}
