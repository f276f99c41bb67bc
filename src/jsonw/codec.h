// Reading and writing JSON text.
//
// Written JSON is canonical: object members in ascending byte order of their
// keys, no white space, numbers read as text written back as that text,
// floating-point numbers in their shortest form (exponent form below 1e-6 and
// from 1e21), and texts with the escapes \" \\ \n \r \t, \u00XX for other
// control characters, \u003c \u003e \u0026 for < > &, \u2028 and \u2029, and
// \ufffd for invalid UTF-8. Byte lists are written as standard Base64.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "jsonw/value.h"

namespace jsonw {

enum class Numbers { kAsText, kAsFloat };

// Reads the first JSON value of `input`; what follows it is not examined.
// Nesting deeper than kMaxDepth is an error.
base::Result<Value> Parse(std::string_view input, Numbers numbers);

// With `indent`, members and elements go on lines of their own, indented that
// much per level.
base::Result<std::string> Encode(const Value& value, std::string_view indent = {});

inline constexpr int kMaxDepth = 1000;

}  // namespace jsonw
