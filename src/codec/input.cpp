/*
 * Reads input either from a byte span, by moving a pointer, or from a stream through StreamInput;
 * a non-null stream_ selects the stream. Both sides offer the same operations: exact reads, giving
 * back a byte, and tracking, which returns the bytes passed since a token. On the stream side each
 * byte delivered goes through Account, which keeps the count, the last byte and the tracked copy
 * in step.
 */
#include "codec/input.h"

#include <algorithm>
#include <array>
#include <vector>

#include "codec/failure.h"

namespace codec {

// A stream read exactly: a pending byte can be given back once (the look-back
// the JSON reader needs), and tracked bytes are copied aside as they pass.
class StreamInput {
 public:
  void Reset(Reader* reader) {
    reader_ = reader;
    count_ = 0;
    state_ = kNothingRead;
    track_.clear();
    track_depth_ = 0;
  }

  size_t count() const { return count_; }

  uint8_t ReadByte() {
    uint8_t b;
    ReadFull(&b, 1, 0);
    return b;
  }

  // Returns false only when the stream ends before the byte; other errors are raised. A byte given
  // back is served again without touching the reader.
  bool TryReadByte(uint8_t& b) {
    if (state_ != kGivenBack) {
      base::Error error;
      size_t m = 0;
      for (int empty = 0; m == 0 && !error && empty < kMaxEmptyReads; ++empty) {
        m = reader_->Read(std::span<uint8_t>(&b, 1), error);
      }
      if (m == 0) {
        if (!error) RaiseText("multiple Read calls return no data or error");
        if (error == base::EndOfStream()) return false;
        Raise(error);
      }
      Account(&b, 1);
      return true;
    }
    b = last_;
    Account(&b, 1);
    return true;
  }

  // The span points into a buffer that later reads reuse, so it must be used or copied before the
  // next one.
  std::span<const uint8_t> ReadN(size_t n) {
    if (n == 0) return {};
    if (n <= small_.size()) {
      ReadFull(small_.data(), n, 0);
      return {small_.data(), n};
    }
    // Grow with the data that actually arrives, so that a length the stream
    // merely announces cannot make us allocate it.
    large_.clear();
    size_t got = 0;
    while (got < n) {
      // Starts with 64 KB, then at most doubles what has arrived. For n = 300000 the chunks are
      // 65536, 65536, 131072 and 37856.
      size_t chunk = std::min(n - got, std::max<size_t>(got, kChunk));
      large_.resize(got + chunk);
      // Passing got makes a stream that ends between two chunks count as ending inside the value.
      ReadFull(large_.data() + got, chunk, got);
      got += chunk;
    }
    return {large_.data(), n};
  }

  void SkipN(size_t n) {
    while (n > 0) {
      // Chunks keep the buffer at 64 KB or less however much is skipped, and ReadN still counts
      // and tracks the bytes.
      size_t chunk = std::min(n, kChunk);
      ReadN(chunk);
      n -= chunk;
    }
  }

  void Unread() {
    if (state_ == kNothingRead) RaiseText("cannot unread - nothing has been read");
    if (state_ == kGivenBack) RaiseText("cannot unread - last byte has not been read");
    state_ = kGivenBack;
    --count_;
    // The byte is tracked again when it is read again, so it must leave the copy now or it would
    // appear twice.
    if (track_depth_ > 0 && !track_.empty()) track_.pop_back();
  }

  size_t StartTrack() {
    // Trackings may nest: only the outermost clears the copy, and a token is an offset into it.
    // The span from StopTrack holds until tracking next changes the copy.
    if (track_depth_++ == 0) track_.clear();
    return track_.size();
  }

  std::span<const uint8_t> StopTrack(size_t token) {
    --track_depth_;
    return {track_.data() + token, track_.size() - token};
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr int kMaxEmptyReads = 100;
  enum State { kNothingRead, kGivenBack, kRead };

  // Reads exactly n bytes into p; `before` bytes of the same value were read
  // already, which turns an end of stream into "unexpected EOF".
  void ReadFull(uint8_t* p, size_t n, size_t before) {
    size_t got = 0;
    if (state_ == kGivenBack) {
      // Needs n of at least 1, which holds because ReadN returns early for zero.
      p[got++] = last_;
      state_ = kRead;
    }
    int empty_reads = 0;
    while (got < n) {
      base::Error error;
      size_t m = reader_->Read(std::span<uint8_t>(p + got, n - got), error);
      m = std::min(m, n - got);
      got += m;
      if (error) {
        if (got == n && error == base::EndOfStream()) break;  // the end shows on the next read
        // Bytes that did arrive are counted before raising, so the position reflects them.
        Account(p, got);
        if (error == base::EndOfStream()) {
          Raise(got + before == 0 ? base::EndOfStream() : UnexpectedEndOfStream());
        }
        Raise(error);
      }
      // Empty reads are totalled over the whole call, not just in a row, so a reader that gives
      // nothing cannot hang the loop.
      if (m == 0 && ++empty_reads >= kMaxEmptyReads) {
        Account(p, got);
        RaiseText("multiple Read calls return no data or error");
      }
    }
    Account(p, got);
  }

  void Account(const uint8_t* p, size_t n) {
    if (n == 0) return;
    count_ += n;
    last_ = p[n - 1];
    state_ = kRead;
    if (track_depth_ > 0) track_.insert(track_.end(), p, p + n);
  }

  Reader* reader_ = nullptr;
  size_t count_ = 0;
  uint8_t last_ = 0;
  State state_ = kNothingRead;
  std::array<uint8_t, 32> small_;
  std::vector<uint8_t> large_;
  std::vector<uint8_t> track_;
  int track_depth_ = 0;
};

Input::Input() = default;
Input::~Input() = default;

void Input::ResetBytes(std::span<const uint8_t> data) {
  // The data is not copied; it must outlive the reads and the spans they return.
  begin_ = p_ = data.data();
  end_ = data.data() + data.size();
  stream_ = nullptr;
}

void Input::ResetStream(Reader* reader) {
  // Kept across resets, so its buffers are reused when another stream follows.
  if (!stream_storage_) stream_storage_ = std::make_unique<StreamInput>();
  stream_ = stream_storage_.get();
  stream_->Reset(reader);
  begin_ = p_ = end_ = nullptr;
}

size_t Input::Pos() const { return stream_ != nullptr ? stream_->count() : static_cast<size_t>(p_ - begin_); }

void Input::Fail(const std::string& message) const {
  // The message is appended after formatting, so a percent sign in it is not taken as a directive.
  RaiseText(base::Format("[pos %d]: ", Pos()) + message);
}

void Input::SkipN(size_t n) {
  if (stream_ != nullptr) return stream_->SkipN(n);
  ReadN(n);
}

void Input::Unread() {
  if (stream_ != nullptr) return stream_->Unread();
  // On bytes any number of steps back is possible down to the start, while a stream allows one.
  if (p_ == begin_) RaiseText("cannot unread last byte read");
  --p_;
}

size_t Input::StartTrack() {
  if (stream_ != nullptr) return stream_->StartTrack();
  return static_cast<size_t>(p_ - begin_);
}

std::span<const uint8_t> Input::StopTrack(size_t token) {
  if (stream_ != nullptr) return stream_->StopTrack(token);
  // Points straight into the input, with the token as the starting offset.
  return {begin_ + token, static_cast<size_t>(p_ - begin_) - token};
}

void Input::RaiseEndOfStream() { Raise(base::EndOfStream()); }

void Input::RaiseShort(size_t left) {
  // Nothing left means the input ended before this read; a partial remainder means it ended inside
  // it.
  Raise(left == 0 ? base::EndOfStream() : UnexpectedEndOfStream());
}

uint8_t Input::StreamReadByte() { return stream_->ReadByte(); }

bool Input::StreamTryReadByte(uint8_t& b) { return stream_->TryReadByte(b); }

std::span<const uint8_t> Input::StreamReadN(size_t n) { return stream_->ReadN(n); }

}  // namespace codec
