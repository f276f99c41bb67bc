// What the fuzz targets share: a check that stops with the failing line, and
// the file system's record codec, made once and never destroyed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <source_location>

#include "tarncodec/codec.h"

namespace fuzz {

inline void Check(bool ok, std::source_location where = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

inline std::shared_ptr<const tarncodec::Codec> Codec() {
  static const auto* codec = new std::shared_ptr<const tarncodec::Codec>(tarncodec::NewCodecMsgpack());
  return *codec;
}

}  // namespace fuzz
