// Byte streams in the shape of the platform's plain reader and writer, with the
// two end conditions that parsers tell apart: the end of the input at a boundary
// (base::EndOfStream()) and an end inside a structure (UnexpectedEndError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"

namespace streams {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to out.size() bytes. The count may come together with an error:
  // base::EndOfStream() once the stream is used up, possibly with its last bytes.
  virtual base::Result<size_t> Read(std::span<uint8_t> out) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data, or fails.
  virtual base::Error Write(std::span<const uint8_t> data) = 0;
  base::Error Write(std::string_view text) { return Write(base::AsBytes(text)); }
};

class WriteCloser : public Writer {
 public:
  using Writer::Write;
  virtual base::Error Close() = 0;
};

class ReadCloser : public Reader {
 public:
  virtual base::Error Close() = 0;
};

using ReaderPtr = std::shared_ptr<Reader>;

// A shared pointer that does not own: for a caller's reader that outlives its use.
inline ReaderPtr Borrow(Reader& reader) { return ReaderPtr(ReaderPtr(), &reader); }

// The input ended inside a structure.
class UnexpectedEndError : public base::ErrorBase {
 public:
  std::string Message() const override { return "unexpected EOF"; }
};

inline bool IsEnd(const base::Error& err) { return err == base::EndOfStream(); }
inline bool IsUnexpectedEnd(const base::Error& err) { return base::isType<UnexpectedEndError>(err); }

// The count of a read, also when it came with an error.
inline size_t Count(const base::Result<size_t>& r) { return r.has_value() ? *r : 0; }

// Fills all of out. The count read is always present. The end of the input
// before the first byte is base::EndOfStream(), after it UnexpectedEndError.
base::Result<size_t> ReadFull(Reader& in, std::span<uint8_t> out);

// Fills all of out; the end of the input anywhere before that, even before the
// first byte, is UnexpectedEndError. For fields that must be there.
base::Error ReadExactly(Reader& in, std::span<uint8_t> out);

// Everything up to the end of the input.
base::Result<base::Bytes> ReadAll(Reader& in);

// Reads bytes it holds.
class BytesReader : public Reader {
 public:
  explicit BytesReader(std::span<const uint8_t> data) : data_(data.begin(), data.end()) {}
  explicit BytesReader(std::string_view text) : BytesReader(base::AsBytes(text)) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override;
  size_t remaining() const { return data_.size() - next_; }

 private:
  std::vector<uint8_t> data_;
  size_t next_ = 0;
};

// Collects what is written.
class BufferWriter : public WriteCloser {
 public:
  using Writer::Write;
  base::Error Write(std::span<const uint8_t> data) override;
  base::Error Close() override { return {}; }
  const base::Bytes& bytes() const { return bytes_; }
  base::Bytes& bytes() { return bytes_; }

 private:
  base::Bytes bytes_ = base::Bytes::Empty();
};

// A reader with a fixed buffer in front of its source, for looking ahead and for
// reading lines.
class BufferedReader : public Reader {
 public:
  BufferedReader(ReaderPtr source, size_t size);

  size_t size() const { return buffer_.size(); }
  base::Result<size_t> Read(std::span<uint8_t> out) override;

  // The next n bytes (n at most size()) without consuming them; fewer only with
  // the error that stopped the filling.
  base::Result<std::span<const uint8_t>> Peek(size_t n);

  // The next line without its line end ("\n" or "\r\n"). A line longer than the
  // buffer comes in fragments; `continued` is set on every fragment but the last.
  struct Line {
    std::span<const uint8_t> bytes;
    bool continued = false;
  };
  base::Result<Line> ReadLine();

 private:
  // Reads more from the source into the free end of the buffer.
  base::Error Fill();
  size_t buffered() const { return end_ - start_; }

  ReaderPtr source_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  base::Error sticky_;
};

}  // namespace streams
