/*
 * Turns the body records into tagged, hashed MessagePack packets and back. Writing goes from
 * ToPacket through NewOxbeamPacket, which adds the hash, to Encode. Reading decodes a packet with
 * a generic body, picks the record type by the tag, encodes the result again to compare it with
 * the input, and checks the hash last. Reading a list leaves out the comparison and the hash
 * check. Single packets and hashes share EncodeWithHash and the options of PacketCodecHandle, so
 * changing either changes the bytes that hashes cover.
 */
#include "libob/naclwrap/packet.h"

#include "base/format.h"
#include "base/type_name.h"
#include "codec/base64.h"
#include "crypto/nacl/nacl.h"
#include "libob/errors/general_errors.h"

namespace libob {
namespace {

// How a packet with a body of type B travels.
template <typename B>
struct PacketOf {
  B Body{};
  std::optional<OxbeamPacketHash> Hash;
  PacketTag Tag = 0;
  PacketVersion Version = 0;

  TARN_CODEC_RECORD(PacketOf,
                    TARN_CODEC_FIELD(Body, "body"),
                    TARN_CODEC_FIELD(Hash, "hash", codec::kOmitEmpty),
                    TARN_CODEC_FIELD(Tag, "tag"),
                    TARN_CODEC_FIELD(Version, "version"));
};

base::Result<base::Bytes> EncodeWithHash(const OxbeamPacket& p, const std::optional<OxbeamPacketHash>& hash) {
  return std::visit(
      [&](const auto& body) {
        using B = std::decay_t<decltype(body)>;
        // Filled by position: Tag and Version are both int, so swapping them here would still
        // compile.
        return MsgpackEncode(PacketOf<B>{body, hash, p.Tag, p.Version});
      },
      p.Body);
}

// A typed list of hex bytes, as a debugger shows a byte string.
std::string ByteListText(const base::Bytes& b) {
  // The bytes 84 a4 give "[]byte{0x84, 0xa4}".
  std::string out = "[]byte{";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::Format("0x%x", b[i]);
  }
  return out + "}";
}

// Gives the generic body of a packet its record type, by the packet's tag.
base::Result<PacketBody> unpackBody(const PacketOf<codec::Any>& generic, const codec::MsgpackHandle& h) {
  // The generic body goes back to bytes so that the record chosen by the tag can be decoded from
  // them.
  TARN_ASSIGN_OR_RETURN(base::Bytes body, MsgpackEncode(generic.Body));
  switch (generic.Tag) {
    case kTagSignature: {
      NaclSigInfo info;
      TARN_RETURN_IF_ERROR(MsgpackDecodeAll(body, h, &info));
      return PacketBody(std::move(info));
    }
    case kTagEncryption: {
      NaclEncryptionInfo info;
      TARN_RETURN_IF_ERROR(MsgpackDecodeAll(body, h, &info));
      return PacketBody(std::move(info));
    }
    case kTagP3skb: {
      SKBBody skb;
      TARN_RETURN_IF_ERROR(MsgpackDecodeAll(body, h, &skb));
      return PacketBody(std::move(skb));
    }
    default:
      return base::Errorf("Unknown packet tag: %d", generic.Tag);
  }
}

base::Result<OxbeamPacket> Unpacked(PacketOf<codec::Any> generic, const codec::MsgpackHandle& h) {
  TARN_ASSIGN_OR_RETURN(PacketBody body, unpackBody(generic, h));
  return OxbeamPacket{std::move(body), std::move(generic.Hash), generic.Tag, generic.Version};
}

base::Error WriteAll(codec::Writer& w, const base::Bytes& bytes) {
  base::Error err;
  size_t n = w.Write(bytes.span(), err);
  if (err) return err;
  // A short count fails even when the writer set no error, so a truncated packet does not pass for
  // a written one.
  if (n != bytes.size()) return base::NewError("short write");
  return {};
}

}  // namespace

std::string BodyTypeName(const PacketBody& body) {
  return std::visit([](const auto& b) { return base::TypeName<std::decay_t<decltype(b)>>(); }, body);
}

codec::MsgpackHandle PacketCodecHandle() {
  codec::MsgpackHandle h;
  // Puts byte strings under bin headers, such as c4 40 before the 64 signature bytes. Without it
  // the encodings would change, and the packet hashes with them.
  h.WriteExt = true;
  return h;
}

base::Error refuseLeftovers(codec::Decoder& dec, size_t total) {
  const size_t used = dec.input().Pos();
  // The subtraction runs only when used is the smaller, so the unsigned difference cannot wrap.
  if (used < total) return base::Errorf("Did not consume entire buffer: %d byte(s) left", total - used);
  return {};
}

std::string FishyMsgpackError::Message() const {
  // The re-encoded bytes are printed first, the reverse of the constructor's argument order.
  return "Original msgpack data didn't match re-encoded version: " + ByteListText(reencoded_) +
         " != " + ByteListText(original_);
}

base::Result<base::Bytes> OxbeamPacket::Encode() const { return EncodeWithHash(*this, Hash); }

base::Error OxbeamPacket::EncodeTo(codec::Writer& w) const {
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, Encode());
  return WriteAll(w, bytes);
}

base::Result<std::string> OxbeamPacket::ArmoredEncode() const {
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, Encode());
  return codec::Base64Encode(bytes.span());
}

base::Result<NaclSigInfo> OxbeamPacket::ToNaclSigInfo() const {
  if (const auto* info = std::get_if<NaclSigInfo>(&Body)) return *info;
  return UnmarshalError("Signature");
}

base::Result<base::Bytes> OxbeamPacket::hashToBytes() const {
  // The packet's own Hash is ignored, so the digest is the same before NewOxbeamPacket sets it and
  // after a reader has filled it. The hash type 8 is part of the hashed bytes.
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes,
                        EncodeWithHash(*this, OxbeamPacketHash{kHashPGPSha256, base::Bytes::Empty()}));
  const nacl::Digest digest = nacl::Sha256(bytes.span());
  return base::Bytes(digest.data(), digest.size());
}

base::Error OxbeamPacket::checkHash() const {
  if (!Hash) return {};
  // Refused before any hashing, because hashToBytes computes SHA-256 whatever type the packet
  // names.
  if (Hash->Type != kHashPGPSha256) return base::Errorf("Bad hash code: %d", Hash->Type);
  TARN_ASSIGN_OR_RETURN(base::Bytes want, hashToBytes());
  if (!base::ConstantTimeEqual(want.span(), Hash->Value.span())) return base::NewError("Bad packet hash");
  return {};
}

base::Result<base::Bytes> Encode(const OxbeamPackets& packets) {
  std::vector<codec::Raw> raws;
  raws.reserve(packets.size());
  for (const OxbeamPacket& p : packets) {
    TARN_ASSIGN_OR_RETURN(base::Bytes bytes, p.Encode());
    // Raw carries the finished bytes of a packet, so an element of the list is identical to that
    // packet's own encoding.
    raws.emplace_back(bytes);
  }
  return MsgpackEncode(raws);
}

base::Error EncodeTo(const OxbeamPackets& packets, codec::Writer& w) {
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, Encode(packets));
  return WriteAll(w, bytes);
}

base::Result<OxbeamPacket> NewOxbeamPacket(PacketBody body, PacketTag tag, PacketVersion version) {
  // The tag has to fit the record held in body: the two are not compared here, and a reader
  // chooses the record by the tag alone.
  OxbeamPacket p{std::move(body), std::nullopt, tag, version};
  TARN_ASSIGN_OR_RETURN(base::Bytes hash, p.hashToBytes());
  p.Hash = OxbeamPacketHash{kHashPGPSha256, std::move(hash)};
  return p;
}

base::Result<OxbeamPacket> ToPacket(const NaclSigInfo& info) {
  return NewOxbeamPacket(info, kTagSignature, kPacketVersion1);
}

base::Result<OxbeamPacket> ToPacket(const NaclEncryptionInfo& info) {
  return NewOxbeamPacket(info, kTagEncryption, kPacketVersion1);
}

base::Result<OxbeamPacket> ToPacket(const SKBBody& skb) { return NewOxbeamPacket(skb, kTagP3skb, kPacketVersion1); }

base::Result<OxbeamPacket> DecodePacket(std::span<const uint8_t> data) {
  const codec::MsgpackHandle h = PacketCodecHandle();
  PacketOf<codec::Any> generic;
  TARN_RETURN_IF_ERROR(MsgpackDecodeAll(data, h, &generic));
  TARN_ASSIGN_OR_RETURN(OxbeamPacket p, Unpacked(std::move(generic), h));
  // The hash is encoded as it was read, so the comparison covers it too. Reordered keys, unknown
  // keys that decoding dropped and longer integer forms all show up as a difference: 514 read as
  // ce 00 00 02 02 is written back as cd 02 02.
  TARN_ASSIGN_OR_RETURN(base::Bytes again, p.Encode());
  if (again.span().size() != data.size() || !std::equal(data.begin(), data.end(), again.begin())) {
    return FishyMsgpackError(base::Bytes(data), std::move(again));
  }
  // Comes after the comparison, because the digest is computed from the decoded fields, and only
  // equal encodings show that they stand for the input bytes.
  TARN_RETURN_IF_ERROR(p.checkHash());
  return p;
}

base::Result<OxbeamPacket> DecodeArmoredPacket(std::string_view text) {
  base::Bytes data;
  TARN_RETURN_IF_ERROR(codec::Base64Decode(text, data));
  return DecodePacket(data.span());
}

std::pair<OxbeamPackets, base::Error> DecodePacketsUnchecked(codec::Reader& r) {
  const codec::MsgpackHandle h = PacketCodecHandle();
  std::vector<PacketOf<codec::Any>> generic;
  codec::Decoder dec(h, &r);
  OxbeamPackets out;
  // The whole array is decoded before any body gets its type. Malformed MessagePack therefore
  // gives an empty list, while a bad tag in the second of three packets still gives the first.
  if (base::Error err = dec.Decode(&generic)) return {std::move(out), err};
  for (PacketOf<codec::Any>& g : generic) {
    auto p = Unpacked(std::move(g), h);
    if (!p.ok()) return {std::move(out), p.error()};
    out.push_back(std::move(p).value());
  }
  return {std::move(out), {}};
}

}  // namespace libob
