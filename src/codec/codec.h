// The codec: records, lists, maps and values to and from MessagePack (and
// JSON), with canonical key order, unknown-field preservation and extension
// types. Include this header to encode or decode.
#pragma once

#include "codec/any.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/ext.h"
#include "codec/handle.h"
#include "codec/ops.h"
#include "codec/raw_ext.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
