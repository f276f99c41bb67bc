// Node hashes of the server's merkle tree: a SHA-256 (short), a SHA-512
// (long), or either (any). Shown as lower-case hex.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/nullable.h"
#include "base/result.h"
#include "protocol/oxbeam1/hash_meta.h"

namespace jsonw {
class Wrapper;
}

namespace libob {

class NodeHash {
 public:
  virtual ~NodeHash() = default;
  // Whether the text hashes to this value.
  virtual bool Check(std::string_view text) const = 0;
  virtual bool IsNil() const = 0;
  virtual std::string String() const = 0;
  virtual base::Bytes bytes() const = 0;
};

class NodeHashShort : public NodeHash {
 public:
  NodeHashShort() = default;
  explicit NodeHashShort(const std::array<uint8_t, 32>& b) : b_(b) {}
  static NodeHashShort Of(std::string_view text);

  bool Check(std::string_view text) const override;
  bool IsNil() const override { return false; }
  std::string String() const override;
  base::Bytes bytes() const override { return base::Bytes(b_.data(), b_.size()); }
  oxbeam1::HashMeta ExportToHashMeta() const { return oxbeam1::HashMeta(bytes()); }

 private:
  std::array<uint8_t, 32> b_{};
};

class NodeHashLong : public NodeHash {
 public:
  NodeHashLong() = default;
  explicit NodeHashLong(const std::array<uint8_t, 64>& b) : b_(b) {}

  bool Check(std::string_view text) const override;
  bool IsNil() const override { return false; }
  std::string String() const override;
  base::Bytes bytes() const override { return base::Bytes(b_.data(), b_.size()); }

 private:
  std::array<uint8_t, 64> b_{};
};

class NodeHashAny : public NodeHash {
 public:
  NodeHashAny() = default;
  explicit NodeHashAny(NodeHashShort s) : h_(s) {}
  explicit NodeHashAny(NodeHashLong l) : h_(l) {}

  bool Check(std::string_view text) const override;
  bool IsNil() const override { return std::holds_alternative<std::monostate>(h_); }
  std::string String() const override;
  base::Bytes bytes() const override;

 private:
  std::variant<std::monostate, NodeHashShort, NodeHashLong> h_;
};

bool hashEq(const NodeHash& a, const NodeHash& b);

// 32 bytes give a short hash, 64 a long one; other lengths are refused.
base::Result<NodeHashAny> NodeHashFromHex(std::string_view hex);
base::Result<NodeHashAny> GetNodeHash(const jsonw::Wrapper& w);
// The JSON readers of the three forms; an empty text leaves `out` as it was.
base::Error ReadNodeHashShort(const jsonw::Wrapper& w, NodeHashShort* out);
base::Error ReadNodeHashLong(const jsonw::Wrapper& w, NodeHashLong* out);
base::Error ReadNodeHashAny(const jsonw::Wrapper& w, NodeHashAny* out);

}  // namespace libob
