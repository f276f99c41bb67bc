// Outside text and bytes through the identifier parsers and kind tests, and
// wire bytes decoded into protocol records and re-encoded: never a crash, an
// out-of-bounds read or an invalid value returned without an error. What a
// parser accepts has the form its header describes; a decoded record encodes
// to bytes that decode and encode again to themselves, and a deep copy of its
// deep copy encodes as the first copy does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/oxbeam1.h"
#include "rpc/framing.h"

namespace {

using namespace oxbeam1;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsHex(std::string_view text) { return HexDecodeOrNone(text).has_value(); }

void Parsers(std::string_view text) {
  if (auto uid = UIDFromString(text); uid.ok()) {
    Check(uid->String() == text && text.size() == 32 && (EndsWith(text, "00") || EndsWith(text, "19")));
  }
  if (auto team = TeamIDFromString(text); team.ok()) {
    Check(team->String() == text && text.size() == 32 && (EndsWith(text, "24") || EndsWith(text, "25")));
    Check(team->IsSubTeam() == EndsWith(text, "25"));
  }
  if (auto device = DeviceIDFromString(text); device.ok()) {
    Check(device->String() == text && text.size() == 32 && EndsWith(text, "18"));
  }
  if (auto kid = KIDFromStringChecked(text); kid.ok()) {
    Check(kid->String() == text);
    if (!text.empty()) {
      base::Bytes bytes = kid->ToBytes();
      Check(bytes.size() == 35 && bytes[0] == 0x01 && bytes[34] == 0x0a && kid->GetKeyType() == bytes[1]);
    }
  }
  if (auto sig = SigIDFromString(text, true); sig.ok()) {
    Check(text.size() == 66 && sig->ToString(true) == text);
  }
  if (auto sig = SigIDFromString(text, false); sig.ok()) {
    Check(text.size() == 64 && sig->ToString(false) == text && sig->ToString(true) == std::string(text) + "0f");
  }
  if (auto hash = HashMetaFromString(text); hash.ok()) {
    Check(text == "null" ? hash->bytes().empty() : hash->bytes().size() * 2 == text.size());
    auto again = HashMetaFromString(hash->String());
    Check(text == "null" || (again.ok() && *again == *hash));
  }
  if (auto fingerprint = PGPFingerprintFromString(text); fingerprint.ok()) {
    Check(IsHex(text) && fingerprint->String().size() == 40);
    auto again = PGPFingerprintFromString(fingerprint->String());
    Check(again.ok() && *again == *fingerprint);
  }
}

void KindTests(std::string_view text) {
  UserOrTeamID id{std::string(text)};
  Check(id.IsValidID() == (id.IsUser() || id.IsTeamOrSubteam()));
  base::Result<int> shard = id.GetShard(7);
  Check(shard.ok() == id.IsValidID());
  if (shard.ok()) Check(*shard >= 0 && *shard < 7);
  base::Result<UID> user = id.AsUser();
  Check(user.ok() == id.IsUser());
  if (user.ok()) Check(user->String() == text);
  base::Result<TeamID> team = id.AsTeam();
  Check(team.ok() == id.IsTeamOrSubteam());
  if (team.ok()) Check(team->String() == text);

  KID kid{std::string(text)};
  (void)kid.ToShortIDString();
  (void)kid.Match(text, false);
  Check(kid.Match(text, true) == !text.empty());
  Check(kid.SecureEqual(kid) == IsHex(text));

  SigID sig{std::string(text)};
  (void)sig.ToMediumID();
  (void)sig.ToShortID();
  (void)sig.ToDisplayString(false);
  Check(sig.ToDisplayString(true) == text);
  Check(TeamID(std::string(text)).IsSubTeam() == EndsWith(text, "25"));
}

// A failed read from JSON leaves the value as it was. Values read write JSON
// that reads back to them, when their text needs no escape (the readers take
// the text between the quotes as it stands).
template <typename Id>
void JsonTextForm(std::string_view text) {
  Id id;
  if (id.UnmarshalJSON(text)) {
    Check(id.IsNil());
    return;
  }
  const std::string json = id.MarshalJSON();
  if (json != "\"" + id.String() + "\"") return;
  Id again;
  Check(!again.UnmarshalJSON(json) && again == id);
}

void JsonForms(std::string_view text) {
  JsonTextForm<KID>(text);
  JsonTextForm<SigID>(text);
  MaskB64 mask;
  if (!mask.UnmarshalJSON(text) && !mask.bytes().empty()) {
    MaskB64 again;
    Check(!again.UnmarshalJSON(mask.MarshalJSON()) && again == mask);
  }
}

base::Bytes Encoded(const auto& value) {
  base::Bytes out;
  codec::Encoder encoder(rpc::RpcHandle(), &out);
  Check(!encoder.Encode(value));
  return out;
}

template <typename T>
void Record(std::span<const uint8_t> bytes) {
  T value{};
  codec::Decoder decoder(rpc::RpcHandle(), bytes);
  if (decoder.Decode(&value)) return;
  const base::Bytes encoded = Encoded(value);
  // A copy drops empty lists and byte strings, so it is compared with its own copy.
  const T copy = oxbeam1::DeepCopy(value);
  Check(Encoded(oxbeam1::DeepCopy(copy)) == Encoded(copy));
  T again{};
  codec::Decoder redecoder(rpc::RpcHandle(), encoded.span());
  Check(!redecoder.Decode(&again));
  Check(Encoded(again) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Parsers(text);
  KindTests(text);
  JsonForms(text);
  Record<oxbeam1::Status>(bytes);
  Record<oxbeam1::UserPlusAllKeys>(bytes);
  Record<oxbeam1::DowngradeReferenceRes>(bytes);
  Record<oxbeam1::MetadataResponse>(bytes);
  Record<oxbeam1::FoldersNeedRekeyArg>(bytes);
  return 0;
}
