/*
 * Turns a base64 character stream into bytes and back, four characters to three bytes, and also
 * decodes short texts in one call. The decoder's Read hands out bytes from a small buffer and
 * calls Fill for the next group once it is used up. The encoder holds back up to two bytes between
 * writes, so Close must be called to get the last group out.
 */
#include "crypto/openpgp/armor/base64.h"

#include <string>

#include "codec/base64.h"

namespace armor {
namespace {

constexpr const char* kAlphabet = codec::kBase64Alphabet;

int Value(uint8_t c) { return codec::Base64Value(static_cast<char>(c)); }

base::Error Illegal(int64_t at) {
  return base::NewError("illegal base64 data at input byte " + std::to_string(at));
}

// Decodes a group of 2 to 4 characters (the last ones may be padding).
size_t DecodeQuad(const uint8_t* q, size_t n, uint8_t* out) {
  // Missing characters count as zero bits: "TWE" is 19, 22, 4, so v is 0x4D6100 and the two bytes
  // 4D 61 count. All three bytes of out are written whatever n is, and the characters must have
  // been checked before.
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 6 | (i < n ? static_cast<uint32_t>(Value(q[i])) : 0);
  out[0] = static_cast<uint8_t>(v >> 16);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v);
  return n - 1;
}

}  // namespace

base::Error Base64Decoder::Fill() {
  // Collects one group of four characters, skipping line ends.
  while (quad_len_ < 4) {
    uint8_t c;
    base::Result<size_t> r = in_->Read(std::span<uint8_t>(&c, 1));
    if (streams::Count(r) == 0) {
      // An empty read without an error is not the end of the source.
      if (r.ok()) continue;
      if (!streams::IsEnd(r.error())) return r.error();
      ended_ = true;
      if (quad_len_ == 0) return base::EndOfStream();
      // A single leftover character holds six bits, less than a byte. Two or three are accepted
      // even without padding.
      if (quad_len_ == 1) return Illegal(offset_);
      out_len_ = DecodeQuad(quad_, quad_len_, out_);
      out_pos_ = 0;
      quad_len_ = 0;
      return {};
    }
    ++offset_;
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding ends the data: "xx==" or "xxx=".
      if (quad_len_ < 2) return Illegal(offset_ - 1);
      const size_t have = quad_len_;
      if (have == 2) {
        // The second '=' must follow.
        uint8_t next;
        while (true) {
          base::Result<size_t> r2 = in_->Read(std::span<uint8_t>(&next, 1));
          if (streams::Count(r2) == 1) {
            ++offset_;
            // A line end may fall between the two padding characters.
            if (next == '\r' || next == '\n') continue;
            if (next != '=') return Illegal(offset_ - 1);
            break;
          }
          if (!r2.ok()) return Illegal(offset_);
        }
      }
      out_len_ = DecodeQuad(quad_, have, out_);
      out_pos_ = 0;
      quad_len_ = 0;
      ended_ = true;
      padded_ = true;
      return {};
    }
    if (Value(c) < 0) return Illegal(offset_ - 1);
    quad_[quad_len_++] = c;
  }
  out_len_ = DecodeQuad(quad_, 4, out_);
  out_pos_ = 0;
  quad_len_ = 0;
  return {};
}

// Has no successful return: a proper end comes back as the source's own end-of-stream error, which
// Read keeps in err_.
base::Error Base64Decoder::DrainAfterPadding() {
  // The source must be read to its end: the armour's checksum line is only
  // taken in when the lines run out.
  while (true) {
    uint8_t c;
    base::Result<size_t> r = in_->Read(std::span<uint8_t>(&c, 1));
    if (streams::Count(r) == 0) {
      if (r.ok()) continue;
      return r.error();
    }
    ++offset_;
    if (c != '\r' && c != '\n') return Illegal(offset_ - 1);
  }
}

// An error met after some bytes were copied stays in err_ and is returned by the next call, so the
// caller gets those bytes first.
base::Result<size_t> Base64Decoder::Read(std::span<uint8_t> out) {
  size_t n = 0;
  while (n < out.size()) {
    if (out_pos_ == out_len_) {
      if (err_) break;
      if (ended_) {
        err_ = padded_ ? DrainAfterPadding() : base::EndOfStream();
        break;
      }
      if (base::Error e = Fill()) {
        err_ = e;
        break;
      }
      continue;
    }
    out[n++] = out_[out_pos_++];
  }
  if (n == 0 && err_) return err_;
  return n;
}

base::Error Base64Encoder::Write(std::span<const uint8_t> data) {
  std::string text;
  for (uint8_t b : data) {
    pending_[pending_len_++] = b;
    if (pending_len_ == 3) {
      const uint32_t v = uint32_t{pending_[0]} << 16 | uint32_t{pending_[1]} << 8 | pending_[2];
      // Takes six bits at a time from the top: 4D 61 6E gives 19, 22, 5, 46, which is "TWFu".
      for (int i = 18; i >= 0; i -= 6) text.push_back(kAlphabet[(v >> i) & 63]);
      pending_len_ = 0;
    }
  }
  if (text.empty()) return {};
  return out_.Write(text);
}

base::Error Base64Encoder::Close() {
  if (pending_len_ == 0) return {};
  uint32_t v = uint32_t{pending_[0]} << 16;
  if (pending_len_ == 2) v |= uint32_t{pending_[1]} << 8;
  std::string text;
  text.push_back(kAlphabet[(v >> 18) & 63]);
  text.push_back(kAlphabet[(v >> 12) & 63]);
  text.push_back(pending_len_ == 2 ? kAlphabet[(v >> 6) & 63] : '=');
  text.push_back('=');
  // With nothing pending, a second Close writes nothing.
  pending_len_ = 0;
  return out_.Write(text);
}

// Appends to out, group by group, so on false the groups before the bad one are already in it.
// Empty text is valid and adds nothing.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out) {
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const auto* q = reinterpret_cast<const uint8_t*>(text.data() + i);
    size_t n = 4;
    // Only the last group may be padded, so an earlier '=' goes through the alphabet check below.
    if (i + 4 == text.size()) {
      if (q[3] == '=') n = q[2] == '=' ? 2 : 3;
    }
    for (size_t j = 0; j < n; ++j) {
      if (Value(q[j]) < 0) return false;
    }
    if (n < 4) {
      for (size_t j = n; j < 4; ++j) {
        if (q[j] != '=') return false;
      }
    }
    uint8_t bytes[3];
    const size_t got = DecodeQuad(q, n, bytes);
    out.insert(out.end(), bytes, bytes + got);
  }
  return true;
}

}  // namespace armor
