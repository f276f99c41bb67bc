// Outside text and bytes through the identifier parsers and kind tests, and
// wire bytes decoded into protocol records and re-encoded: never a crash, an
// out-of-bounds read or an invalid value returned without an error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "protocol/oxbeam1/oxbeam1.h"
#include "rpc/framing.h"

namespace {

void Identifiers(std::string_view text) {
  using namespace oxbeam1;
  (void)UIDFromString(text);
  (void)TeamIDFromString(text);
  (void)DeviceIDFromString(text);
  (void)KIDFromStringChecked(text);
  (void)SigIDFromString(text, true);
  (void)SigIDFromString(text, false);
  (void)HashMetaFromString(text);
  (void)PGPFingerprintFromString(text);
  UserOrTeamID id{std::string(text)};
  (void)id.IsValidID();
  (void)id.GetShard(7);
  (void)id.AsUser();
  (void)id.AsTeam();
  KID kid{std::string(text)};
  (void)kid.GetKeyType();
  (void)kid.ToShortIDString();
  (void)kid.Match(text, false);
  (void)kid.SecureEqual(kid);
  KID read;
  (void)read.UnmarshalJSON(text);
  SigID sig{std::string(text)};
  (void)sig.ToMediumID();
  (void)sig.ToShortID();
  (void)sig.ToDisplayString(false);
  (void)sig.ToString(false);
  MaskB64 mask;
  (void)mask.UnmarshalJSON(text);
  TeamID team{std::string(text)};
  (void)team.IsSubTeam();
}

template <typename T>
void Record(std::span<const uint8_t> bytes) {
  T value{};
  codec::Decoder decoder(rpc::RpcHandle(), bytes);
  if (decoder.Decode(&value)) return;
  T copy = oxbeam1::DeepCopy(value);
  base::Bytes out;
  codec::Encoder encoder(rpc::RpcHandle(), &out);
  (void)encoder.Encode(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  Identifiers(std::string_view(reinterpret_cast<const char*>(data), size));
  Record<oxbeam1::Status>(bytes);
  Record<oxbeam1::UserPlusAllKeys>(bytes);
  Record<oxbeam1::DowngradeReferenceRes>(bytes);
  Record<oxbeam1::MetadataResponse>(bytes);
  Record<oxbeam1::FoldersNeedRekeyArg>(bytes);
  return 0;
}
