// Prints one generated record per line as "<name> <hex of its encoding>", for
// the independent reader (wire_samples_test.py) to decode with another
// MessagePack implementation.
#include <cstdio>
#include <string>

#include "codec/codec.h"
#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/oxbeam1.h"
#include "protocol/oxbeam1/testing/sample.h"
#include "rpc/framing.h"

namespace oxbeam1 {
namespace {

template <typename T>
bool Print(const char* name, const T& value) {
  base::Bytes out;
  codec::Encoder encoder(rpc::RpcHandle(), &out);
  if (base::Error err = encoder.Encode(value)) {
    std::fprintf(stderr, "%s: %s\n", name, err.Message().c_str());
    return false;
  }
  std::printf("%s %s\n", name, HexEncode(out.span()).c_str());
  return true;
}

int Main() {
  bool ok = true;
  ok &= Print("Status", Status{});
  ok &= Print("StatusWithFields", Status{.Code = 218, .Name = "SCGeneric", .Desc = "d",
                                         .Fields = {StringKVPair{.Key = "k", .Value = "v"}}});
  ok &= Print("PublicKey", PublicKey{.KID = KID("01"), .DeviceType = "desktop", .CTime = 5});
  ok &= Print("BlockReference",
              BlockReference{.Bid = BlockIdCombo{.BlockHash = "h", .ChargedTo = UserOrTeamID("u"),
                                                 .BlockType = BlockType{7}},
                             .Nonce = {1, 2, 3, 4, 5, 6, 7, 8},
                             .ChargedTo = UserOrTeamID("w")});
  ok &= Print("KeyBundleResponse", KeyBundleResponse{.WriterBundle = KeyBundle{.Version = 3},
                                                     .ReaderBundle = KeyBundle{.Bundle = base::Bytes{9}}});
  ok &= Print("GetBlockRes", GetBlockRes{.BlockKey = "key", .Buf = base::Bytes::Empty()});
  ok &= Print("MetadataResponse", MetadataResponse{.FolderID = "f", .MdBlocks = {MDBlock{.Version = 1}}});
  ok &= Print("BlockPingResponse", BlockPingResponse{});
  ok &= Print("SampleHolderAbsent", SampleHolder{});
  ok &= Print("SampleHolderPresent", SampleHolder{.Alpha = "a", .Flag = false, .Nonce = {1, 2, 3, 4}});
  ok &= Print("SampleUnion", SampleUnion{.Kind__ = SampleKind::TEXT, .Text__ = "t"});
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace oxbeam1

int main() { return oxbeam1::Main(); }
