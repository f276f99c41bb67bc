// Must not compile: two fields of one record declaration share a wire name.
#include "codec/codec.h"

struct Clash {
  int a = 0;
  int b = 0;
  TARN_CODEC_RECORD(Clash, TARN_CODEC_FIELD(a, "x"), TARN_CODEC_FIELD(b, "x"));
};

int main() { return codec::RecordInfo<Clash>::kCount; }
