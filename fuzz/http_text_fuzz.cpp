// Texts from outside that the HTTP client splits: server URLs and their host
// parts, URLs from proofs, and the server's Date header. Whatever parses must
// write back to what parses the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libob/http/client_config.h"
#include "libob/http/date.h"
#include "libob/http/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto split = libob::SplitHost(text);
  if (split.ok() && (split->first.empty() || split->first.find(':') != std::string::npos || split->second < 0)) {
    std::abort();
  }

  auto url = libob::ParseURL(text);
  if (url.ok()) {
    auto again = libob::ParseURL(url->String());
    if (!again.ok() || again->String() != url->String()) std::abort();
    (void)url->Hostname();
    (void)url->Port();
  }

  auto date = libob::ParseRFC1123(text);
  if (date.ok()) {
    auto back = libob::ParseRFC1123(libob::FormatRFC1123(*date));
    if (!back.ok() || back->Unix() != date->Unix()) std::abort();
  }
  (void)libob::ShortCA(text);
  return 0;
}
