"""The codec declaration of each record: wire key, member and options."""

import emit_types
from descparse import Union

# Off until the codec package is on main.
ENABLED = False
HEADERS = ["codec/record.h"] if ENABLED else []


def record_members(d):
    if not ENABLED:
        return []
    fields = d.fields() if isinstance(d, Union) else d.fields
    out = ["", "  TARN_CODEC_RECORD(%s%s%s" % (emit_types.NS, d.name, "," if fields else ");")]
    for i, f in enumerate(fields):
        options = ", codec::kOmitEmpty" if f.omitempty else ""
        end = ");" if i + 1 == len(fields) else ","
        out.append('      TARN_CODEC_FIELD(%s, "%s"%s)%s' % (f.member, f.key, options, end))
    return out

