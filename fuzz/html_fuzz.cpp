// Pages from outside sites. Parsing never fails on small input; the tree it
// gives is consistent: every child names its parent, and the walks end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libob/http/html.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = libob::ParseHTML(text);
  if (!doc.ok()) {
    if (size < 1024) std::abort();
    return 0;
  }
  const auto& nodes = doc->nodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (int c : nodes[i].children) {
      if (c <= 0 || static_cast<size_t>(c) >= nodes.size() || nodes[static_cast<size_t>(c)].parent != static_cast<int>(i)) {
        std::abort();
      }
    }
  }
  (void)doc->Text(0);
  (void)doc->ElementsByTag("a");
  return 0;
}
