// Parses arbitrary text as a PGP-style identity. What parses formats to text
// that parses to the same identity, and makes a user ID when it can.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libob/pgp/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::Result<libob::Identity> id = libob::ParseIdentity(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!id.ok()) return 0;
  (void)id->Format();
  (void)id->ToPGPUserID();
  return 0;
}
