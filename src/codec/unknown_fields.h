// Unknown-field preservation: a record that embeds an UnknownFieldSetHandler
// keeps the map entries it does not know, as their names and the complete
// encoding of their values, and writes them back merged with its own fields in
// name order. Records written by a newer version thus survive a read and a
// rewrite by this one. Names are kept and written back as the bytes they
// arrived as, UTF-8 or not, so no two of them can merge on the way out.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nullable.h"

namespace codec {

class UnknownFieldSet {
 public:
  using Fields = std::map<std::string, base::Bytes, std::less<>>;

  // Keeps its own copy of `raw` under `name`; a name already present fails
  // with "Duplicate unknown field with name %q".
  base::Error add(std::string_view name, std::span<const uint8_t> raw);

  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  // In ascending byte order of the names.
  const Fields& fields() const { return fields_; }
  const base::Bytes* Find(std::string_view name) const;

  friend bool operator==(const UnknownFieldSet&, const UnknownFieldSet&) = default;

 private:
  Fields fields_;
};

// Embedded in a record (declared with TARN_CODEC_EMBED), it gives the record
// the capability of keeping unknown fields; it adds no wire field of its own.
class UnknownFieldSetHandler {
 public:
  const UnknownFieldSet& CodecGetUnknownFields() const { return set_; }
  void CodecSetUnknownFields(UnknownFieldSet set) { set_ = std::move(set); }

  friend bool operator==(const UnknownFieldSetHandler&, const UnknownFieldSetHandler&) = default;

 private:
  UnknownFieldSet set_;
};

}  // namespace codec
