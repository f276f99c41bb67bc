// Reads arbitrary bytes as what the server and the local database hand the
// sig-chain code: a link record (then checks and queries it), an outer link
// in MessagePack and in base64, a key family and stored key infos. The first
// byte picks the reader; every answer is a value or a typed error, never a
// crash.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/nullable.h"
#include "jsonw/wrapper.h"
#include "libob/keyfamily/key_family.h"
#include "libob/keyfamily/key_infos.h"
#include "libob/naclwrap/packet.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/chain_link_v2.h"
#include "logger/single_context.h"

namespace {


libob::GlobalContext& G() {
  static auto* g = new libob::GlobalContext(logger::NewNull());
  return *g;
}

void ReadLink(const jsonw::Wrapper& record) {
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
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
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
