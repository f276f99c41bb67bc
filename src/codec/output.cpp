/*
 * Takes the writes that the inline methods in output.h have no room for. With a stream that is
 * every non-empty write, since n_ and cap_ stay 0. With a byte list the slot is kept longer than
 * its content between writes, so Finish or Rollback must cut it back to n_ bytes before its owner
 * reads it.
 */
#include "codec/output.h"

#include <algorithm>

#include "codec/failure.h"
#include "codec/grow.h"

namespace codec {

void Output::ResetBytes(base::Bytes* slot) {
  slot_ = slot;
  stream_ = nullptr;
  if (slot->capacity() == 0) slot->reserve(64);
  buf_ = slot->data();
  cap_ = slot->size();
  n_ = 0;
}

void Output::ResetStream(Writer* writer) {
  stream_ = writer;
  slot_ = nullptr;
  buf_ = nullptr;
  cap_ = n_ = 0;
}

void Output::WriteSlow(const uint8_t* p, size_t n) {
  if (stream_ != nullptr) {
    base::Error error;
    size_t written = stream_->Write(std::span<const uint8_t>(p, n), error);
    if (error) Raise(error);
    if (written != n) Raisef("incorrect num bytes written. Expecting: %v, Wrote: %v", n, written);
    return;
  }
  base::Bytes& v = *slot_;
  size_t need = n_ + n;
  // Drops the spare room first, so that the insert appends right after the bytes already written.
  v.resize(n_);
  if (need > v.capacity()) {
    std::vector<uint8_t>& storage = v;
    storage.reserve(std::max(need, growCap(v.capacity(), 1, need - cap_)));
  }
  v.insert(v.end(), p, p + n);
  n_ = need;
  // The rest of the storage is room for the writes that follow.
  v.resize(v.capacity());
  buf_ = v.data();
  cap_ = v.size();
}

void Output::Rollback(size_t mark) {
  if (slot_ == nullptr) return;
  n_ = mark;
  slot_->resize(n_);
  buf_ = slot_->data();
  cap_ = n_;
}

void Output::Finish() {
  if (slot_ == nullptr) return;
  slot_->resize(n_);
  slot_->SetPresent();
  buf_ = slot_->data();
  cap_ = n_;
}

}  // namespace codec
