#include "protocol/oxbeam1/text_id.h"

#include "codec/codec.h"

namespace oxbeam1::internal {

// Through the codec's rules for a nested value: Encoder::MustEncode would apply
// the top-level rule, under which a null byte string is written as an empty one.
void EncodeText(codec::Encoder& e, const std::string& text) { codec::OpsOf<std::string>()->encode(e, &text); }
void DecodeText(codec::Decoder& d, std::string& text) { codec::OpsOf<std::string>()->decode(d, &text); }
void EncodeBytes(codec::Encoder& e, const base::Bytes& bytes) { codec::OpsOf<base::Bytes>()->encode(e, &bytes); }
void DecodeBytes(codec::Decoder& d, base::Bytes& bytes) { codec::OpsOf<base::Bytes>()->decode(d, &bytes); }

}  // namespace oxbeam1::internal
