// Parses arbitrary text as a stored local-database key. A key that parses
// writes back as the same text whenever its type field is two lower-case hex
// digits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libob/localdb/db_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Result<libob::ParsedDbKey> parsed = libob::DbKeyParse(input);
  if (!parsed.ok()) return 0;
  const size_t first = input.find(':');
  const std::string_view type = input.substr(first + 1, 2);
  const bool canonical = input.size() >= first + 4 && input[first + 3] == ':' &&
                         type.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (canonical && parsed->key.ToString(parsed->table) != input) std::abort();
  return 0;
}
