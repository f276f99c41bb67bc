// The codec: records, lists, maps and values to and from MessagePack (and
// JSON), with canonical key order, unknown-field preservation and extension
// types. Include this header to encode or decode: it stands for the headers it
// includes, which define the templates that encoding and decoding instantiate.
#pragma once

#include "codec/any.h"             // IWYU pragma: export
#include "codec/decoder.h"         // IWYU pragma: export
#include "codec/encoder.h"         // IWYU pragma: export
#include "codec/ext.h"             // IWYU pragma: export
#include "codec/handle.h"          // IWYU pragma: export
#include "codec/ops.h"             // IWYU pragma: export
#include "codec/raw_ext.h"         // IWYU pragma: export
#include "codec/record.h"          // IWYU pragma: export
#include "codec/unknown_fields.h"  // IWYU pragma: export
