// Reads arbitrary bytes as JSON. Whatever is read writes back canonically, and
// the canonical form is a fixed point; whatever a strict reader accepts is read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jsonw/codec.h"
#include "jsonw/wrapper.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Result<jsonw::Value> value = jsonw::Parse(input, jsonw::Numbers::kAsText);
  (void)jsonw::Parse(input, jsonw::Numbers::kAsFloat);
  if (value.ok()) {
    base::Result<std::string> out = jsonw::Encode(*value);
    Check(out.ok());
    base::Result<jsonw::Value> again = jsonw::Parse(*out, jsonw::Numbers::kAsText);
    Check(again.ok());
    Check(*jsonw::Encode(*again) == *out);
    // Walking and reading never fail hard.
    jsonw::Wrapper w(*value);
    (void)w.AtPath(input.substr(0, 16)).GetInt64();
    (void)w.MarshalPretty();
    // A path from outside builds only what can be written back.
    (void)w.SetValueAtPath(input.substr(0, 64), jsonw::Wrapper::NewNil());
    Check(w.Marshal().ok());
  } else if (value.error().Message() != "json: nesting too deep") {
    Check(!nlohmann::json::accept(input));
  }
  return 0;
}
