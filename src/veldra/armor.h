// The parameters of veldra's base-62 armour.
#pragma once

#include "veldra/encoding/basex/encoding.h"

namespace veldra {

struct ArmorParams {
  int BytesPerWord;
  int WordsPerLine;
  char Punctuation;
  const basex::Encoding* Encoding;
};

// 15 bytes a word, 200 words a line, "." as punctuation, non-strict base 62.
const ArmorParams& Armor62Params();

}  // namespace veldra
