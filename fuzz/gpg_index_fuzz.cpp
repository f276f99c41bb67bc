// Reads arbitrary bytes as GPG's colon listing: an index, warnings and maybe
// an error, never a crash; every indexed key gives its row and texts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libob/globals/global_context.h"
#include "libob/gpg/gpg_index.h"
#include "logger/single_context.h"

namespace {

// Hands out the input in pieces no larger than the caller's buffer, then reports the end of the
// stream, at once for empty input. It only borrows the bytes.
class Bytes : public libob::ByteSource {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (pos_ == size_) return base::EndOfStream();
    const size_t n = std::min(out.size(), size_ - pos_);
    std::memcpy(out.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static libob::GlobalContext* g = new libob::GlobalContext(logger::NewNull());
  Bytes src(data, size);
  libob::GpgIndexResult r = libob::ParseGpgIndexStream(g, src);
  // An index is required even when the result also carries an error, and the checks below
  // dereference it.
  if (!r.index) std::abort();
  // The function keeps its place between calls: with two keys, the first two calls must give text
  // and the third an empty row. An extra call inside the loop would break the count.
  auto rows = r.index->GetRowFunc();
  for (size_t i = 0; i < r.index->Len(); ++i) {
    if (rows().empty()) std::abort();
    const libob::GpgPrimaryKey& key = *r.index->Keys[i];
    (void)key.CreatedString();
    (void)key.GetPGPIdentities();
    for (const std::string& email : key.GetEmails()) {
      if (r.index->Emails.Get(email).empty()) std::abort();
    }
  }
  if (!rows().empty()) std::abort();
  (void)r.index->AllFingerprints();
  return 0;
}
