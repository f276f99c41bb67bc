// Packets: the client library's envelope for signatures and encrypted
// messages: a MessagePack map of a tagged body, a version and a SHA-256 hash
// of the whole. A packet travels as raw bytes or, armoured, as their standard
// base64. Reading is strict: a packet is accepted only when encoding what was
// read gives back exactly the bytes that were read and its hash matches.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/codec.h"
#include "libob/naclwrap/sig_info.h"
#include "libob/naclwrap/skb_body.h"

namespace libob {

using PacketTag = int;
using PacketVersion = int;

inline constexpr PacketTag kTagP3skb = 513;
inline constexpr PacketTag kTagSignature = 514;
inline constexpr PacketTag kTagEncryption = 515;
inline constexpr PacketVersion kPacketVersion1 = 1;

struct OxbeamPacketHash {
  int Type = 0;  // kHashPGPSha256
  base::Bytes Value;

  TARN_CODEC_RECORD(OxbeamPacketHash, TARN_CODEC_FIELD(Type, "type"), TARN_CODEC_FIELD(Value, "value"));
  friend bool operator==(const OxbeamPacketHash&, const OxbeamPacketHash&) = default;
};

using PacketBody = std::variant<NaclSigInfo, NaclEncryptionInfo, SKBBody>;
// The record type's name, as messages print it.
std::string BodyTypeName(const PacketBody& body);

struct OxbeamPacket {
  PacketBody Body;
  std::optional<OxbeamPacketHash> Hash;
  PacketTag Tag = 0;
  PacketVersion Version = 0;

  friend bool operator==(const OxbeamPacket&, const OxbeamPacket&) = default;

  base::Result<base::Bytes> Encode() const;
  base::Error EncodeTo(codec::Writer& w) const;
  // Standard base64, padded, of the encoding.
  base::Result<std::string> ArmoredEncode() const;
  // The body when it is a signature, else UnmarshalError for "Signature".
  base::Result<NaclSigInfo> ToNaclSigInfo() const;

  // The SHA-256 of the packet encoded with an empty hash value in its place.
  base::Result<base::Bytes> hashToBytes() const;
  // No hash passes; a SHA-256 one must match.
  base::Error checkHash() const;
};

using OxbeamPackets = std::vector<OxbeamPacket>;

// The list as one MessagePack array.
base::Result<base::Bytes> Encode(const OxbeamPackets& packets);
base::Error EncodeTo(const OxbeamPackets& packets, codec::Writer& w);

// A packet with its hash.
base::Result<OxbeamPacket> NewOxbeamPacket(PacketBody body, PacketTag tag, PacketVersion version);

// The packets of the two records (Packetable), and their armoured forms.
base::Result<OxbeamPacket> ToPacket(const NaclSigInfo& info);
base::Result<OxbeamPacket> ToPacket(const NaclEncryptionInfo& info);
base::Result<OxbeamPacket> ToPacket(const SKBBody& skb);
template <typename T>
base::Result<std::string> PacketArmoredEncode(const T& packetable) {
  TARN_ASSIGN_OR_RETURN(OxbeamPacket p, ToPacket(packetable));
  return p.ArmoredEncode();
}
inline base::Result<std::string> ArmoredEncode(const NaclSigInfo& info) { return PacketArmoredEncode(info); }

// Strict reading of one packet (see above).
base::Result<OxbeamPacket> DecodePacket(std::span<const uint8_t> data);
base::Result<OxbeamPacket> DecodeArmoredPacket(std::string_view text);
// A list of packets, neither hashes nor re-encoding checked; stops at the
// first failure and gives what it read with the error.
std::pair<OxbeamPackets, base::Error> DecodePacketsUnchecked(codec::Reader& r);

// A packet that did not survive re-encoding.
class FishyMsgpackError : public base::ErrorBase {
 public:
  FishyMsgpackError(base::Bytes original, base::Bytes reencoded)
      : original_(std::move(original)), reencoded_(std::move(reencoded)) {}
  std::string Message() const override;

 private:
  base::Bytes original_;
  base::Bytes reencoded_;
};

// The packet codec: byte strings in the bin family, texts in the str family;
// every other option off.
codec::MsgpackHandle PacketCodecHandle();

template <typename T>
base::Result<base::Bytes> MsgpackEncode(const T& value) {
  codec::MsgpackHandle h = PacketCodecHandle();
  base::Bytes out;
  codec::Encoder enc(h, &out);
  TARN_RETURN_IF_ERROR(enc.Encode(value));
  return out;
}

template <typename T>
base::Error MsgpackDecode(T* target, std::span<const uint8_t> data) {
  codec::MsgpackHandle h = PacketCodecHandle();
  codec::Decoder dec(h, data);
  return dec.Decode(target);
}

// Decodes one value and refuses bytes left behind it.
base::Error refuseLeftovers(codec::Decoder& dec, size_t total);
template <typename T>
base::Error MsgpackDecodeAll(std::span<const uint8_t> data, const codec::MsgpackHandle& h, T* target) {
  codec::Decoder dec(h, data);
  TARN_RETURN_IF_ERROR(dec.Decode(target));
  return refuseLeftovers(dec, data.size());
}

}  // namespace libob
