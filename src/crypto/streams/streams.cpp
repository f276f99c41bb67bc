/*
 * Drains readers to a set length or to their end, and implements the in-memory and buffered
 * streams. A read may return bytes together with an error, so the loops here take the count first
 * and look at the error afterwards. In BufferedReader the unread bytes lie between start_ and
 * end_: Fill adds to them, while Read, Peek and ReadLine serve from them. Its first source error
 * is kept in sticky_.
 */
#include "crypto/streams/streams.h"

#include <algorithm>
#include <cstring>

namespace streams {

base::Result<size_t> ReadFull(Reader& in, std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    base::Result<size_t> r = in.Read(out.subspan(filled));
    filled += Count(r);
    // Tested before the error: one that arrives with the last byte needed is dropped, since the
    // request was met.
    if (filled == out.size()) return filled;
    if (!r.ok()) {
      base::Error err = r.error();
      if (IsEnd(err) && filled > 0) err = UnexpectedEndError{};
      return base::Result<size_t>(filled, err);
    }
  }
  return filled;
}

base::Error ReadExactly(Reader& in, std::span<uint8_t> out) {
  base::Result<size_t> r = ReadFull(in, out);
  if (r.ok()) return {};
  // ReadFull passes on the plain end only when it read nothing; a partial fill has already become
  // UnexpectedEndError.
  if (IsEnd(r.error())) return UnexpectedEndError{};
  return r.error();
}

base::Result<base::Bytes> ReadAll(Reader& in) {
  base::Bytes out = base::Bytes::Empty();
  uint8_t chunk[4096];
  while (true) {
    base::Result<size_t> r = in.Read(chunk);
    out.Append(std::span<const uint8_t>(chunk, Count(r)));
    if (!r.ok()) {
      if (IsEnd(r.error())) return out;
      // Any other error still carries the bytes gathered so far.
      return base::Result<base::Bytes>(std::move(out), r.error());
    }
  }
}

base::Result<size_t> BytesReader::Read(std::span<uint8_t> out) {
  // The end gets a call of its own and does not come with the last bytes.
  if (next_ == data_.size()) return base::EndOfStream();
  const size_t n = std::min(out.size(), data_.size() - next_);
  std::memcpy(out.data(), data_.data() + next_, n);
  next_ += n;
  return n;
}

base::Error BufferWriter::Write(std::span<const uint8_t> data) {
  bytes_.Append(data);
  return {};
}

BufferedReader::BufferedReader(ReaderPtr source, size_t size)
    : source_(std::move(source)), buffer_(size) {}

base::Error BufferedReader::Fill() {
  if (sticky_) return sticky_;
  if (start_ > 0) {
    // Moves the unread bytes to the front so that the free space is one run at the end. Spans
    // handed out earlier by Peek or ReadLine point into this memory, so they must be used up
    // before the next call that fills.
    std::memmove(buffer_.data(), buffer_.data() + start_, buffered());
    end_ -= start_;
    start_ = 0;
  }
  // A source may give nothing without an error; a few tries keep that from
  // spinning forever.
  for (int tries = 0; tries < 100 && end_ < buffer_.size(); ++tries) {
    base::Result<size_t> r = source_->Read(std::span<uint8_t>(buffer_).subspan(end_));
    end_ += Count(r);
    if (!r.ok()) {
      sticky_ = r.error();
      return sticky_;
    }
    if (Count(r) > 0) return {};
  }
  return {};
}

base::Result<size_t> BufferedReader::Read(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  if (buffered() == 0) {
    if (sticky_) return sticky_;
    if (out.size() >= buffer_.size()) {
      // Large reads bypass the buffer.
      base::Result<size_t> r = source_->Read(out);
      if (!r.ok()) sticky_ = r.error();
      return r;
    }
    // Fill keeps its error in sticky_, reported once what came before it is read.
    (void)Fill();
    if (buffered() == 0) {
      if (sticky_) return sticky_;
      return size_t{0};
    }
  }
  const size_t n = std::min(out.size(), buffered());
  std::memcpy(out.data(), buffer_.data() + start_, n);
  start_ += n;
  return n;
}

base::Result<std::span<const uint8_t>> BufferedReader::Peek(size_t n) {
  n = std::min(n, buffer_.size());
  base::Error err;
  while (buffered() < n) {
    err = Fill();
    if (err) break;
  }
  std::span<const uint8_t> view(buffer_.data() + start_, std::min(n, buffered()));
  // Judged by the count, not by err: a fill can bring enough bytes along with an error, which then
  // waits in sticky_.
  if (view.size() < n) return base::Result<std::span<const uint8_t>>(view, err);
  return view;
}

base::Result<BufferedReader::Line> BufferedReader::ReadLine() {
  size_t scanned = 0;
  while (true) {
    const uint8_t* begin = buffer_.data() + start_;
    const uint8_t* newline =
        static_cast<const uint8_t*>(std::memchr(begin + scanned, '\n', buffered() - scanned));
    if (newline != nullptr) {
      size_t length = static_cast<size_t>(newline - begin);
      start_ += length + 1;
      if (length > 0 && begin[length - 1] == '\r') --length;
      return Line{{begin, length}, false};
    }
    // Counted from start_, so it stays right when Fill moves the bytes, and the next search skips
    // what was already looked at.
    scanned = buffered();
    if (buffered() == buffer_.size()) {
      // A full buffer without a line end: hand it out as a fragment, keeping a
      // final carriage return back in case the line feed follows.
      size_t length = buffered();
      // With a 4-byte buffer holding "abc\r", "abc" goes out and the "\r" stays; if "\n" follows,
      // the next call returns an empty last piece. A lone "\r" is handed out, as holding it back
      // in a 1-byte buffer would yield empty fragments without end.
      if (length > 1 && begin[length - 1] == '\r') --length;
      start_ += length;
      return Line{{begin, length}, true};
    }
    base::Error err = Fill();
    if (err) {
      if (buffered() == 0) return err;
      const uint8_t* rest = buffer_.data() + start_;
      const size_t length = buffered();
      start_ = end_;
      return Line{{rest, length}, false};
    }
  }
}

}  // namespace streams
