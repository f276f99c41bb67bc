"""The codec declaration of each record: wire key, member and options."""

import emit_types
from descparse import Record, Union

# Off until the codec package is on main.
ENABLED = False
HEADERS = ["codec/record.h"] if ENABLED else []
SOURCE_HEADERS = ["codec/codec.h"] if ENABLED else []

# Each record encodes and decodes itself out of line, in its own file: the
# codec's templates for a record are then built once for the whole program,
# not again in every file whose records hold it.


def record_members(d):
    if not ENABLED:
        return []
    fields = d.fields() if isinstance(d, Union) else d.fields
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
        "void %s::CodecEncodeSelf(::codec::Encoder& e) const { ::codec::EncodeRecord(e, *this); }" % d.name,
        "void %s::CodecDecodeSelf(::codec::Decoder& d) { ::codec::DecodeRecord(d, *this); }" % d.name,
        "",
    ]
