"""The codec declaration of each record (wire key, member, options), and its
encoding and decoding, which each record does out of line in its own file:
the codec's templates for a record are then built once for the program rather
than again in every file whose arguments or results hold it."""

import emit_types
from descparse import Record, Union

ENABLED = True
HEADERS = ["codec/record.h"] if ENABLED else []
SOURCE_HEADERS = ["codec/codec.h"] if ENABLED else []


def fields_of(d):
    return d.fields() if isinstance(d, Union) else d.fields


def record_members(d):
    if not ENABLED:
        return []
    fields = fields_of(d)
    out = ["",
           "  void CodecEncodeSelf(::codec::Encoder& e) const;",
           "  void CodecDecodeSelf(::codec::Decoder& d);",
           "  TARN_CODEC_RECORD(%s%s%s" % (emit_types.NS, d.name, "," if fields else ");")]
    for i, f in enumerate(fields):
        options = ", codec::kOmitEmpty" if f.omitempty else ""
        end = ");" if i + 1 == len(fields) else ","
        out.append('      TARN_CODEC_FIELD(%s, "%s"%s)%s' % (f.member, f.key, options, end))
    return out


def source_decl(d):
    if not ENABLED or not isinstance(d, (Record, Union)):
        return []
    return [
        "void %s::CodecEncodeSelf(::codec::Encoder& e) const { ::codec::EncodeRecordFields(e, *this); }" % d.name,
        "void %s::CodecDecodeSelf(::codec::Decoder& d) { ::codec::DecodeRecordFields(d, *this); }" % d.name,
        "",
    ]
