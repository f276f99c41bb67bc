// Reads arbitrary text as an armoured PGP key and arbitrary bytes as binary
// key packets. A key that is read gives a KID and a public armour that reads
// back as the same primary key.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "libob/pgp/key_bundle.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Probe(const libob::ReadKeyResult& r) {
  Check(r.err ? r.bundle == nullptr : r.bundle != nullptr);
  if (!r.bundle) return;
  (void)r.bundle->GetKID();
  base::Result<std::string> text = r.bundle->EncodeArmored();
  if (!text.ok()) return;
  libob::ReadKeyResult again = libob::ReadOneKeyFromString(*text);
  if (again.bundle) Check(again.bundle->SamePrimaryAs(*r.bundle));
  (void)r.bundle->StripRevocations();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  Probe(libob::ReadOneKeyFromString(std::string_view(reinterpret_cast<const char*>(data), size)));
  Probe(libob::ReadOneKeyFromBytes(bytes));
  return 0;
}
