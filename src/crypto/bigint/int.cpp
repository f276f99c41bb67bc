/*
 * Gives each value its own OpenSSL BIGNUM and builds every arithmetic result in a fresh one, so
 * operands are never changed. Broken preconditions and failed BN calls end in base::Fatal, while
 * outcomes a caller has to expect, such as a missing inverse or a failing random source, come back
 * as an empty optional or an error. Multiplication, division and the modular operations borrow one
 * scratch context per thread. The constant-time flag set by SetSecret is kept by copies and steers
 * the choice of routine in ModExp.
 */
#include "crypto/bigint/int.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/fatal.h"

namespace bigint {
namespace {

// One scratch context per thread.
BN_CTX* Ctx() {
  // Being thread-local, the context needs no lock, and the destructor frees it when the thread
  // ends. BN_CTX_secure_new takes temporaries from OpenSSL's secure heap when one is set up.
  struct Holder {
    BN_CTX* ctx = BN_CTX_secure_new();
    ~Holder() { BN_CTX_free(ctx); }
  };
  thread_local Holder holder;
  if (holder.ctx == nullptr) base::Fatal("bigint: out of memory");
  return holder.ctx;
}

BIGNUM* NewBn() {
  BIGNUM* bn = BN_new();
  if (bn == nullptr) base::Fatal("bigint: out of memory");
  return bn;
}

void Check(int ok) {
  if (ok != 1) base::Fatal("bigint: arithmetic failed");
}

}  // namespace

Int::Int() : bn_(NewBn()) {}

Int::Int(int64_t value) : bn_(NewBn()) {
  // Negating in unsigned arithmetic keeps the lowest int64_t defined: 0 - 2^63 wraps to 2^63, its
  // exact magnitude, where -value would overflow.
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  Check(BN_set_word(bn_, magnitude));
  BN_set_negative(bn_, value < 0);
}

Int::Int(const Int& other) : bn_(BN_dup(other.bn_)) {
  if (bn_ == nullptr) base::Fatal("bigint: out of memory");
  // BN_dup copies the number but not this flag; without this line a copied secret exponent would
  // take the ordinary path in ModExp.
  if (BN_get_flags(other.bn_, BN_FLG_CONSTTIME)) BN_set_flags(bn_, BN_FLG_CONSTTIME);
}

// The source is left holding null: it may be destroyed or assigned to, but not used in arithmetic.
Int::Int(Int&& other) noexcept : bn_(other.bn_) { other.bn_ = nullptr; }

Int& Int::operator=(const Int& other) {
  if (this != &other) {
    // After the swap the copy owns the old number, and its destructor wipes it.
    Int copy(other);
    std::swap(bn_, copy.bn_);
  }
  return *this;
}

Int& Int::operator=(Int&& other) noexcept {
  // The old number passes to the other object and is wiped when that one is destroyed, not here.
  std::swap(bn_, other.bn_);
  return *this;
}

Int::~Int() { BN_clear_free(bn_); }

Int Int::FromBytes(std::span<const uint8_t> bytes) {
  Int out;
  if (BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), out.bn_) == nullptr) {
    base::Fatal("bigint: out of memory");
  }
  return out;
}

Int Int::FromHex(std::string_view hex) {
  std::string text(hex);
  Int out;
  BIGNUM* bn = out.bn_;
  // BN_hex2bn returns how many characters it consumed and stops at the first that is no hex digit:
  // "12G4" gives 2 against a size of 4 and is fatal.
  if (BN_hex2bn(&bn, text.c_str()) != static_cast<int>(text.size())) {
    base::Fatal("bigint: bad hex constant");
  }
  return out;
}

base::Bytes Int::Bytes() const {
  base::Bytes out(static_cast<size_t>(BN_num_bytes(bn_)), 0);
  BN_bn2bin(bn_, out.data());
  out.SetPresent();
  return out;
}

bool Int::FillBytes(std::span<uint8_t> out) const {
  return BN_bn2binpad(bn_, out.data(), static_cast<int>(out.size())) >= 0;
}

base::Bytes Int::BytesPadded(size_t size) const {
  base::Bytes all = Bytes();
  base::Bytes out(size, 0);
  // Aligns to the right: 01 02 03 becomes 02 03 for size 2, and 00 00 01 02 03 for size 5.
  const size_t n = std::min(size, all.size());
  std::copy(all.end() - static_cast<ptrdiff_t>(n), all.end(), out.end() - static_cast<ptrdiff_t>(n));
  base::SecureWipe(all.data(), all.size());
  return out;
}

size_t Int::BitLen() const { return static_cast<size_t>(BN_num_bits(bn_)); }

int Int::Sign() const {
  if (BN_is_zero(bn_)) return 0;
  return BN_is_negative(bn_) ? -1 : 1;
}

bool Int::Bit(size_t index) const { return BN_is_bit_set(bn_, static_cast<int>(index)) == 1; }

std::optional<int64_t> Int::Int64() const {
  if (BitLen() > 63) return std::nullopt;
  const auto magnitude = static_cast<int64_t>(BN_get_word(bn_));
  return BN_is_negative(bn_) ? -magnitude : magnitude;
}

std::string Int::Hex() const {
  if (IsZero()) return "0";
  char* text = BN_bn2hex(bn_);
  std::string out(text);
  OPENSSL_free(text);
  // BN_bn2hex writes upper-case digits in whole bytes, so ten comes out as "0a".
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void Int::SetSecret() { BN_set_flags(bn_, BN_FLG_CONSTTIME); }

Int operator+(const Int& a, const Int& b) {
  Int out;
  Check(BN_add(out.bn_, a.bn_, b.bn_));
  return out;
}

Int operator-(const Int& a, const Int& b) {
  Int out;
  Check(BN_sub(out.bn_, a.bn_, b.bn_));
  return out;
}

Int operator*(const Int& a, const Int& b) {
  Int out;
  Check(BN_mul(out.bn_, a.bn_, b.bn_, Ctx()));
  return out;
}

Int operator%(const Int& a, const Int& m) {
  if (m.IsZero()) base::Fatal("bigint: modulus zero");
  Int out;
  // BN_nnmod brings a negative remainder back into range: -7 % 3 is 2, where BN_mod would leave
  // -1.
  Check(BN_nnmod(out.bn_, a.bn_, m.bn_, Ctx()));
  return out;
}

Int operator/(const Int& a, const Int& d) {
  if (d.IsZero()) base::Fatal("bigint: division by zero");
  Int out;
  Check(BN_div(out.bn_, nullptr, a.bn_, d.bn_, Ctx()));
  return out;
}

Int operator<<(const Int& a, size_t n) {
  Int out;
  Check(BN_lshift(out.bn_, a.bn_, static_cast<int>(n)));
  return out;
}

Int operator>>(const Int& a, size_t n) {
  Int out;
  Check(BN_rshift(out.bn_, a.bn_, static_cast<int>(n)));
  return out;
}

Int operator-(const Int& a) {
  Int out(a);
  if (!out.IsZero()) BN_set_negative(out.bn_, !BN_is_negative(a.bn_));
  return out;
}

bool operator==(const Int& a, const Int& b) { return BN_cmp(a.bn_, b.bn_) == 0; }

std::strong_ordering operator<=>(const Int& a, const Int& b) {
  const int c = BN_cmp(a.bn_, b.bn_);
  if (c < 0) return std::strong_ordering::less;
  if (c > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

Int Int::ModExp(const Int& b, const Int& e, const Int& m) {
  if (m.Sign() <= 0 || e.Sign() < 0) base::Fatal("bigint: bad exponentiation");
  Int out;
  // Every number is 0 modulo 1, and a new Int is already 0.
  if (BN_is_one(m.bn_)) return out;
  // Exponentiation in Montgomery form needs an odd modulus.
  if (!BN_is_odd(m.bn_)) {
    Check(BN_mod_exp(out.bn_, b.bn_, e.bn_, m.bn_, Ctx()));
    return out;
  }
  // Brings a negative or oversized base into 0 … m−1 first.
  Int base_reduced = b % m;
  if (BN_get_flags(e.bn_, BN_FLG_CONSTTIME) || BN_get_flags(m.bn_, BN_FLG_CONSTTIME)) {
    Check(BN_mod_exp_mont_consttime(out.bn_, base_reduced.bn_, e.bn_, m.bn_, Ctx(), nullptr));
  } else {
    Check(BN_mod_exp(out.bn_, base_reduced.bn_, e.bn_, m.bn_, Ctx()));
  }
  return out;
}

Int Int::ModMul(const Int& a, const Int& b, const Int& m) {
  Int out;
  Check(BN_mod_mul(out.bn_, a.bn_, b.bn_, m.bn_, Ctx()));
  if (BN_is_negative(out.bn_)) Check(BN_add(out.bn_, out.bn_, m.bn_));
  return out;
}

std::optional<Int> Int::ModInverse(const Int& a, const Int& n) {
  if (n.Sign() <= 0) return std::nullopt;
  Int reduced = a % n;
  Int out;
  // A missing inverse leaves an entry on OpenSSL's error queue. The mark lets it be removed, so
  // later code on this thread does not mistake it for its own failure.
  ERR_set_mark();
  BIGNUM* r = BN_mod_inverse(out.bn_, reduced.bn_, n.bn_, Ctx());
  ERR_pop_to_mark();
  if (r == nullptr) return std::nullopt;
  return out;
}

base::Result<Int> Int::RandBelow(entropy::Source& rand, const Int& n) {
  if (n.Sign() <= 0) base::Fatal("bigint: RandBelow of a non-positive bound");
  // The draw is sized by the largest result, so n = 256 needs one byte, not two.
  const Int top = n - Int(1);
  const size_t bits = top.BitLen();
  std::vector<uint8_t> buffer((bits + 7) / 8);
  // For n = 1000, 999 has 10 bits: two bytes, 6 extra bits, mask 0x03. Draws fall in 0 … 1023, and
  // 1000 and above are drawn again, since reducing them would favour small values. More than half
  // of all draws pass.
  const unsigned extra = static_cast<unsigned>(buffer.size() * 8 - bits);
  while (true) {
    // For n = 1 there are no bits to draw and buffer[0] would not exist; 0 is the one possible
    // value.
    if (buffer.empty()) return Int();
    TARN_RETURN_IF_ERROR(entropy::ReadFull(rand, buffer));
    buffer[0] &= static_cast<uint8_t>(0xFF >> extra);
    Int candidate = FromBytes(buffer);
    base::SecureWipe(buffer.data(), buffer.size());
    if (candidate < n) return candidate;
  }
}

}  // namespace bigint
