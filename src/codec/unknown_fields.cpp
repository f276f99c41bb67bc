/*
 * Refuses a repeated name before touching the stored bytes, so the first value added under a name
 * stays; lookups search by view without building a string.
 */
#include "codec/unknown_fields.h"

#include "base/format.h"

namespace codec {

base::Error UnknownFieldSet::add(std::string_view name, std::span<const uint8_t> raw) {
  auto [it, inserted] = fields_.try_emplace(std::string(name));
  if (!inserted) return base::Errorf("Duplicate unknown field with name %q", name);
  it->second = base::Bytes(raw);
  return {};
}

const base::Bytes* UnknownFieldSet::Find(std::string_view name) const {
  auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : &it->second;
}

}  // namespace codec
