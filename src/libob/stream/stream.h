// Exported streams: a local reader or writer lent to an RPC peer as a small
// number, which the peer then reads, writes, rewinds and closes by RPC.
// The table is the context's (GetExportedStreams); Streams works on it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/nullable.h"
#include "base/result.h"
#include "libob/globals/components.h"
#include "libob/util/io.h"
#include "protocol/oxbeam1/oxbeam1.h"

namespace libob {

class ReadCloser : public ByteSource {
 public:
  virtual base::Error Close() = 0;
};

// Where a Seek counts from.
enum class SeekOrigin { kStart = 0, kCurrent = 1, kEnd = 2 };

class ReadCloseSeeker : public ReadCloser {
 public:
  // The new position.
  virtual base::Result<int64_t> Seek(int64_t offset, SeekOrigin origin) = 0;
};

class WriteCloser : public ByteSink {
 public:
  virtual base::Error Close() = 0;
};

// One exported stream: a reader or a writer, never both.
class ExportedStream : public Stream {
 public:
  ExportedStream(int i, std::shared_ptr<ReadCloseSeeker> r, std::shared_ptr<WriteCloser> w)
      : r_(std::move(r)), w_(std::move(w)), i_(i) {}
  oxbeam1::Stream Export() const { return oxbeam1::Stream{i_}; }
  const std::shared_ptr<ReadCloseSeeker>& reader() const { return r_; }
  const std::shared_ptr<WriteCloser>& writer() const { return w_; }

 private:
  std::shared_ptr<ReadCloseSeeker> r_;
  std::shared_ptr<WriteCloser> w_;
  int i_;
};

// The operations on a table of exported streams. Numbers start at 1 and are
// never reused. Unknown numbers give StreamNotFoundError, a number of the
// other kind StreamWrongKindError.
class Streams {
 public:
  explicit Streams(ExportedStreams& table) : table_(table) {}

  oxbeam1::Stream ExportWriter(std::shared_ptr<WriteCloser> w);
  oxbeam1::Stream ExportReader(std::shared_ptr<ReadCloseSeeker> r);
  base::Result<std::shared_ptr<WriteCloser>> GetWriter(int fd);
  base::Result<std::shared_ptr<ReadCloser>> GetReader(int fd);

  // Closes the stream and forgets it, whatever the close gave.
  base::Error Close(const base::Context& ctx, const oxbeam1::CloseArg& arg);
  // One read of at most `Sz` bytes: what it gave, with the reader's error
  // (end of stream at the end).
  base::Result<base::Bytes> Read(const base::Context& ctx, const oxbeam1::ReadArg& arg);
  // One write of `Buf`: the writer's count and error.
  base::Result<int> Write(const base::Context& ctx, const oxbeam1::WriteArg& arg);
  // Seeks a reader back to its start; a writer's number is not found.
  base::Error Reset(const base::Context& ctx, const oxbeam1::ResetArg& arg);

 private:
  oxbeam1::Stream alloc(std::shared_ptr<ReadCloseSeeker> r, std::shared_ptr<WriteCloser> w);
  std::shared_ptr<ExportedStream> FindLocked(int fd);

  ExportedStreams& table_;
};

}  // namespace libob
