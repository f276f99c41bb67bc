// Folder names as users type them, over arbitrary text: splitting and
// normalising never crash, a name that passes is its own normal form, and
// the preferred format of a name keeps its parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "libtarn/tlfhandle/tlf_name.h"

namespace {

using fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  for (tlf::Type type : {tlf::Type::Private, tlf::Type::Public, tlf::Type::SingleTeam}) {
    auto split = libtarn::splitAndNormalizeTLFName(name, type);
    if (!split.ok()) continue;
    // A name that passes normalises to itself, up to the order of its lists.
    std::vector<std::string> writers = split->writers, readers = split->readers;
    auto again = libtarn::normalizeNamesInTLF(writers, readers, type, split->extensionSuffix);
    Check(again.ok() && !again->changed);
    if (!split->writers.empty()) {
      auto preferred = libtarn::FavoriteNameToPreferredTLFNameFormatAs(
          libob::NewNormalizedUsername(split->writers.back()), again->name);
      Check(preferred.ok() && preferred->size() == again->name.size());
    }
  }
  return 0;
}
