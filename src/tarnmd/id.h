// ID: the identity of one metadata record, the default hash of its encoding.
// Its forms are those of the hash.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "tarncodec/codec.h"
#include "tarnhash/hash_holder.h"
#include "tlf/id.h"

namespace tarnmd {

class ID : public tarnhash::HashHolder<ID> {
 public:
  using HashHolder::HashHolder;
};

// What MakeID needs of a metadata record.
template <typename T>
concept RootMetadata = requires(const T& md) {
  { md.GetSerializedPrivateMetadata() } -> std::convertible_to<std::span<const uint8_t>>;
  { md.TlfID() } -> std::convertible_to<tlf::ID>;
};

// A record without its encrypted private part has no ID.
class MissingDataError : public base::ErrorBase {
 public:
  explicit MissingDataError(tlf::ID tlf_id) : tlfID(tlf_id) {}
  std::string Message() const override;

  tlf::ID tlfID;
};

namespace internal {
base::Result<ID> MakeIDOf(const tarncodec::Codec& codec, codec::ValueRef md, std::span<const uint8_t> private_part,
                          const tlf::ID& tlf_id);
}  // namespace internal

// The default hash of the record's encoding; MissingDataError (with a stack)
// for a record that holds no serialized private metadata.
template <RootMetadata MD>
base::Result<ID> MakeID(const tarncodec::Codec& codec, const MD& md) {
  return internal::MakeIDOf(codec, codec::ValueRef::Of(md), md.GetSerializedPrivateMetadata(), md.TlfID());
}

}  // namespace tarnmd
