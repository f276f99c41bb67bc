#include "protocol/oxbeam1/text_id.h"

#include "codec/codec.h"

namespace oxbeam1::internal {

void EncodeText(codec::Encoder& e, const std::string& text) { e.MustEncode(text); }
void DecodeText(codec::Decoder& d, std::string& text) { d.MustDecode(&text); }
void EncodeBytes(codec::Encoder& e, const base::Bytes& bytes) { e.MustEncode(bytes); }
void DecodeBytes(codec::Decoder& d, base::Bytes& bytes) { d.MustDecode(&bytes); }

}  // namespace oxbeam1::internal
