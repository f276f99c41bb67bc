// The codec of both metadata versions, compiled here once (codec/compiled_once.h).
#include "codec/codec.h"                       // IWYU pragma: keep
#include "libtarn/md/bare_root_metadata_v2.h"  // IWYU pragma: keep (instantiated below)
#include "libtarn/md/bare_root_metadata_v3.h"  // IWYU pragma: keep (instantiated below)

TARN_CODEC_INSTANTIATE(libtarn::BareRootMetadataV2);
TARN_CODEC_INSTANTIATE(libtarn::BareRootMetadataV3);
