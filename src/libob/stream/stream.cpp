/*
 * Lends local readers and writers to an RPC peer under numbers and carries out the peer's calls on
 * them. Exporting puts a stream in the shared table, and later calls find it there by number until
 * Close removes it. The table's mutex guards the lookups. Read and Write let go of it before they
 * touch the stream, so slow I/O does not hold up other streams, while Close and Reset keep it
 * throughout.
 */
#include "libob/stream/stream.h"

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "libob/errors/stream_errors.h"

namespace libob {
namespace {

// One read allocates no more than this, whatever size the peer asks for; a
// read may always come back short.
constexpr int32_t kMaxReadSize = 1 << 20;

}  // namespace

oxbeam1::Stream Streams::alloc(std::shared_ptr<ReadCloseSeeker> r, std::shared_ptr<WriteCloser> w) {
  std::lock_guard lock(table_.mu);
  // Incremented before use, so a counter at 0 hands out 1 first; the lock covers both this and the
  // insertion, so two exports cannot get the same number.
  const int i = ++table_.next;
  auto stream = std::make_shared<ExportedStream>(i, std::move(r), std::move(w));
  table_.streams[i] = stream;
  return stream->Export();
}

oxbeam1::Stream Streams::ExportWriter(std::shared_ptr<WriteCloser> w) { return alloc(nullptr, std::move(w)); }

oxbeam1::Stream Streams::ExportReader(std::shared_ptr<ReadCloseSeeker> r) { return alloc(std::move(r), nullptr); }

// The caller must hold table_.mu, as no lock is taken here. The downcast is unchecked and relies
// on alloc putting only ExportedStream objects in the table.
std::shared_ptr<ExportedStream> Streams::FindLocked(int fd) {
  auto it = table_.streams.find(fd);
  if (it == table_.streams.end()) return nullptr;
  return std::static_pointer_cast<ExportedStream>(it->second);
}

base::Result<std::shared_ptr<WriteCloser>> Streams::GetWriter(int fd) {
  std::lock_guard lock(table_.mu);
  std::shared_ptr<ExportedStream> s = FindLocked(fd);
  if (!s) return StreamNotFoundError();
  if (!s->writer()) return StreamWrongKindError();
  // The returned pointer shares ownership, so the writer stays alive after the lock is released
  // even if a Close drops the table entry meanwhile.
  return s->writer();
}

base::Result<std::shared_ptr<ReadCloser>> Streams::GetReader(int fd) {
  std::lock_guard lock(table_.mu);
  std::shared_ptr<ExportedStream> s = FindLocked(fd);
  if (!s) return StreamNotFoundError();
  if (!s->reader()) return StreamWrongKindError();
  return std::shared_ptr<ReadCloser>(s->reader());
}

base::Error Streams::Close(const base::Context&, const oxbeam1::CloseArg& arg) {
  std::lock_guard lock(table_.mu);
  std::shared_ptr<ExportedStream> s = FindLocked(arg.S.Fd);
  if (!s) return StreamNotFoundError();
  base::Error err;
  if (s->writer()) err = s->writer()->Close();
  if (s->reader()) {
    base::Error reader_err = s->reader()->Close();
    // The first failure is the one reported; a later one does not replace it.
    if (!err) err = reader_err;
  }
  // Runs after a failed close too, so a second Close of the same number gives StreamNotFoundError.
  table_.streams.erase(arg.S.Fd);
  return err;
}

base::Result<base::Bytes> Streams::Read(const base::Context&, const oxbeam1::ReadArg& arg) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<ReadCloser> reader, GetReader(arg.S.Fd));
  // Must come before the cast below: -1 would pass through min unchanged and turn into an enormous
  // size_t.
  if (arg.Sz < 0) return base::Errorf("negative read size %d", arg.Sz);
  // A request for 5,000,000 bytes gets a buffer of 1,048,576; the peer reads again for the rest.
  base::Bytes buf(static_cast<size_t>(std::min(arg.Sz, kMaxReadSize)), 0);
  base::Result<size_t> n = reader->Read(std::span<uint8_t>(buf.data(), buf.size()));
  // Cuts the buffer to what was read, so no zero padding reaches the peer; min keeps a count
  // larger than the buffer from growing it.
  buf.resize(n.has_value() ? std::min(*n, buf.size()) : 0);
  // Bytes and error travel together, so data that arrives along with the end of the stream is not
  // lost.
  return base::Result<base::Bytes>(std::move(buf), n.error());
}

base::Result<int> Streams::Write(const base::Context&, const oxbeam1::WriteArg& arg) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<WriteCloser> writer, GetWriter(arg.S.Fd));
  base::Result<size_t> n = writer->Write(arg.Buf.span());
  // A write that fails partway still reports its count next to the error; without a count it is 0.
  return base::Result<int>(static_cast<int>(n.has_value() ? *n : 0), n.error());
}

base::Error Streams::Reset(const base::Context&, const oxbeam1::ResetArg& arg) {
  std::lock_guard lock(table_.mu);
  std::shared_ptr<ExportedStream> s = FindLocked(arg.S.Fd);
  if (!s || !s->reader()) return StreamNotFoundError();
  // Only the error of the seek is passed on; the new position is dropped.
  return s->reader()->Seek(0, SeekOrigin::kStart).error();
}

}  // namespace libob
