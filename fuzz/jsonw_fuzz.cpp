// Reads arbitrary bytes as JSON. Whatever is read writes back canonically, and
// the canonical form is a fixed point; whatever a strict reader accepts is read.
// Every member the document holds is reached by its path, read as every type,
// and replaced through its path.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_paths.h"
#include "jsonw/codec.h"
#include "jsonw/wrapper.h"

namespace {

constexpr size_t kMaxPaths = 64;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The same value: the same container, or scalars that write the same.
bool Same(const jsonw::Value& a, const jsonw::Value& b) {
  if (a.object() != nullptr || b.object() != nullptr) return a.object() == b.object();
  if (a.array() != nullptr || b.array() != nullptr) return a.array() == b.array();
  return a.kind() == b.kind() && *jsonw::Encode(a) == *jsonw::Encode(b);
}

void ReadEveryType(const jsonw::Wrapper& w) {
  (void)w.GetBool();
  (void)w.GetString();
  (void)w.GetBytes();
  (void)w.GetFloat();
  (void)w.GetInt64();
  (void)w.GetUint64();
  (void)w.GetInt();
  (void)w.GetUint();
  (void)w.Len();
  (void)w.Keys();
  (void)w.ToDictionary();
  (void)w.ToArray();
}

void WalkEveryPath(const jsonw::Value& root) {
  const jsonw::Wrapper w(root);
  for (const fuzz::JsonPath& path : fuzz::JsonPaths(root, kMaxPaths)) {
    const jsonw::Wrapper at = w.AtPath(path.text);
    if (path.plain) {
      Check(at.IsOk());
      Check(Same(at.GetDataOrNil(), path.node));
    }
    ReadEveryType(at);
    (void)w.AtPathGetInt(path.text);
  }
  for (const std::string& path : fuzz::OddPaths()) ReadEveryType(w.AtPath(path));
}

// Replaces each plain member through its path, on a copy of its own.
void ReplaceEveryPath(const std::string& canonical) {
  base::Result<jsonw::Value> copy = jsonw::Parse(canonical, jsonw::Numbers::kAsText);
  Check(copy.ok());
  jsonw::Wrapper w(*copy);
  for (const fuzz::JsonPath& path : fuzz::JsonPaths(*copy, kMaxPaths)) {
    if (!path.plain) continue;
    Check(!w.SetValueAtPath(path.text, jsonw::Wrapper::NewString("set")));
    Check(w.AtPath(path.text).GetString().value_or("") == "set");
  }
  Check(jsonw::Encode(*copy).ok());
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
    WalkEveryPath(*value);
    ReplaceEveryPath(*out);
    (void)jsonw::Wrapper(*value).MarshalPretty();
    // A path from outside builds only what can be written back.
    jsonw::Wrapper w(*value);
    (void)w.SetValueAtPath(input.substr(0, 64), jsonw::Wrapper::NewNil());
    Check(w.Marshal().ok());
  } else if (value.error().Message() != "json: nesting too deep") {
    Check(!nlohmann::json::accept(input));
  }
  return 0;
}
