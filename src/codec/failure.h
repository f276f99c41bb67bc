// Codec failures. Inside encoding and decoding every failure is raised as a
// Failure and unwinds to Encode or Decode, which return its error; no Failure
// leaves the package except through MustEncode and MustDecode, which are meant
// for code that runs inside the codec (self-coding types and converters).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace codec {

struct Failure {
  base::Error error;
};

[[noreturn]] void Raise(base::Error error);
[[noreturn]] void RaiseText(std::string text);

template <typename... Args>
[[noreturn]] void Raisef(std::string_view format, const Args&... args) {
  Raise(base::Errorf(format, args...));
}

// "unexpected EOF": the input ended inside a value. Shared, compared by identity,
// like base::EndOfStream() ("EOF") for an input that ended before a value.
const base::Error& UnexpectedEndOfStream();

}  // namespace codec
