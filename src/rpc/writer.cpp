#include "rpc/writer.h"

#include <algorithm>

#include "rpc/framing.h"

namespace rpc {

void WriteResult::Put(base::Error err) {
  {
    std::lock_guard lock(mu_);
    if (put_) return;
    put_ = true;
    err_ = std::move(err);
  }
  ready_.Set();
}

base::Error WriteResult::Get() const {
  std::lock_guard lock(mu_);
  return err_;
}

FrameWriter::FrameWriter(std::shared_ptr<base::Conn> conn)
    : conn_(std::move(conn)), thread_([this] { Loop(); }) {}

FrameWriter::~FrameWriter() {
  Close();
  thread_.join();
}

bool FrameWriter::Enqueue(const std::shared_ptr<Bundle>& bundle) {
  {
    std::lock_guard lock(mu_);
    if (!closing_) {
      queue_.push_back(bundle);
      cv_.notify_one();
      return true;
    }
  }
  bundle->result->Put(base::EndOfStream());
  return false;
}

std::shared_ptr<WriteResult> FrameWriter::EncodeAndWrite(const base::Context& ctx,
                                                         std::span<const codec::ValueRef> message) {
  base::Result<base::Bytes> frame = encodeFrame(message);
  if (!frame.ok()) {
    auto result = std::make_shared<WriteResult>();
    result->Put(frame.error());
    return result;
  }
  return Write(ctx, std::move(frame).value());
}

base::Error FrameWriter::WriteFrame(const Bundle& bundle) {
  if (conn_->Write(bundle.frame.span()).ok()) return {};
  // After a failed or partial frame the stream is out of step: the
  // connection is done for, which ends the transport as end-of-stream.
  (void)conn_->Close();  // the transport's stop closes it too
  return base::EndOfStream();
}

std::shared_ptr<WriteResult> FrameWriter::Write(const base::Context& ctx, base::Bytes frame) {
  auto bundle = std::make_shared<Bundle>();
  bundle->frame = std::move(frame);
  if (ctx.Err()) {
    bundle->result->Put(ctx.Err());
    return bundle->result;
  }
  if (!Enqueue(bundle)) return bundle->result;
  // Waiting for the write itself rather than for the take saves the caller a
  // wake-up; a frame not yet taken is withdrawn all the same.
  const int first = base::WaitAny({&bundle->result->Ready(), &ctx.Done(), &done_});
  if (first == 0) return bundle->result;
  std::lock_guard lock(mu_);
  // Taken meanwhile: the writer reports the write's own result.
  if (bundle->taken) return bundle->result;
  std::erase(queue_, bundle);
  bundle->result->Put(first == 1 ? ctx.Err() : base::EndOfStream());
  return bundle->result;
}

std::shared_ptr<WriteResult> FrameWriter::EncodeAndWriteAsync(std::span<const codec::ValueRef> message) {
  base::Result<base::Bytes> frame = encodeFrame(message);
  if (!frame.ok()) {
    auto result = std::make_shared<WriteResult>();
    result->Put(frame.error());
    return result;
  }
  return WriteAsync(std::move(frame).value());
}

std::shared_ptr<WriteResult> FrameWriter::WriteAsync(base::Bytes frame) {
  auto bundle = std::make_shared<Bundle>();
  bundle->frame = std::move(frame);
  Enqueue(bundle);
  return bundle->result;
}

const base::Event& FrameWriter::Close() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    cv_.notify_one();
  }
  done_.Set();
  return stopped_;
}

void FrameWriter::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (closing_) break;
    std::shared_ptr<Bundle> bundle = std::move(queue_.front());
    queue_.pop_front();
    bundle->taken = true;
    lock.unlock();
    bundle->result->Put(WriteFrame(*bundle));
    lock.lock();
  }
  std::deque<std::shared_ptr<Bundle>> left;
  left.swap(queue_);
  lock.unlock();
  for (const auto& bundle : left) bundle->result->Put(base::EndOfStream());
  stopped_.Set();
}

}  // namespace rpc
