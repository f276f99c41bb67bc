// Streaming standard base64 with padding, for the armour body.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/streams/streams.h"

namespace armor {

// Decodes its source, skipping line ends.
class Base64Decoder : public streams::Reader {
 public:
  explicit Base64Decoder(std::shared_ptr<streams::Reader> in) : in_(std::move(in)) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override;

 private:
  base::Error Fill();
  // Reads the source to its end after the padding; only line ends may follow.
  base::Error DrainAfterPadding();

  std::shared_ptr<streams::Reader> in_;
  uint8_t out_[3];
  size_t out_len_ = 0, out_pos_ = 0;
  uint8_t quad_[4];
  size_t quad_len_ = 0;
  int64_t offset_ = 0;
  bool ended_ = false;  // padding seen or input used up
  bool padded_ = false;
  base::Error err_;
};

// Encodes into `out`; Close writes the last, padded group.
class Base64Encoder : public streams::WriteCloser {
 public:
  explicit Base64Encoder(streams::Writer& out) : out_(out) {}
  using streams::Writer::Write;
  base::Error Write(std::span<const uint8_t> data) override;
  base::Error Close() override;

 private:
  streams::Writer& out_;
  uint8_t pending_[3];
  size_t pending_len_ = 0;
};

// Decodes whole padded groups of a short text; false on anything else.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out);

}  // namespace armor
