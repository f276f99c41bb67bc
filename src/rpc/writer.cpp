#include "rpc/writer.h"

#include <algorithm>

namespace rpc {
namespace {

// Frames that queued up are written together up to about this many bytes; a
// larger frame goes alone, without being copied.
constexpr size_t kBatchBytes = size_t{64} << 10;

std::shared_ptr<WriteResult> Finished(base::Error err) {
  auto result = std::make_shared<WriteResult>();
  result->Put(std::move(err));
  return result;
}

// The result of every frame written whole by its caller, shared so that the
// quick way costs no allocation.
const std::shared_ptr<WriteResult>& Written() {
  static const auto* written = new std::shared_ptr<WriteResult>(Finished({}));
  return *written;
}

}  // namespace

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

std::shared_ptr<WriteResult> FrameWriter::TryWriteNow(Frame& frame, const base::Context* ctx) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return Finished(base::EndOfStream());
    if (writing_ || !queue_.empty()) return nullptr;
    writing_ = true;
  }
  const base::Result<size_t> n = ctx ? conn_->WriteUntil(*ctx, frame.span()) : conn_->TryWrite(frame.span());
  const bool stopped_waiting = ctx && n.error() && n.error() == ctx->Err();
  if (!n.ok() && !stopped_waiting) {
    // As in WriteFrames: the stream is out of step and done for.
    (void)conn_->Close();  // a second close only reports that it was closed
    EndTurn();
    return Finished(base::EndOfStream());
  }
  const size_t written = n.has_value() ? *n : 0;
  if (written == 0) {
    // Nothing went out: withdrawn, or queued as a frame still to be taken
    // (and so still withdrawable).
    EndTurn();
    return stopped_waiting ? Finished(ctx->Err()) : nullptr;
  }
  if (written == frame.size()) {
    EndTurn();
    return Written();
  }
  // The rest goes next, before any other frame, so it is taken already.
  auto bundle = std::make_shared<Bundle>();
  bundle->frame = std::move(frame);
  bundle->written = written;
  bundle->taken = true;
  bool queued = false;
  {
    std::lock_guard lock(mu_);
    writing_ = false;
    if (!closing_) {
      queue_.push_front(bundle);
      queued = true;
    }
  }
  if (queued) {
    cv_.notify_one();
  } else {
    bundle->result->Put(base::EndOfStream());
  }
  return bundle->result;
}

// The task is woken after unlocking: a wake-up can take longer than the
// write, and callers must not wait for the lock meanwhile.
void FrameWriter::EndTurn() {
  bool waiting;
  {
    std::lock_guard lock(mu_);
    writing_ = false;
    waiting = !queue_.empty();
  }
  if (waiting) cv_.notify_one();
}

bool FrameWriter::Enqueue(const std::shared_ptr<Bundle>& bundle) {
  bool closed, wake = false;
  {
    std::lock_guard lock(mu_);
    closed = closing_;
    if (!closed) {
      queue_.push_back(bundle);
      wake = !writing_;
    }
  }
  if (closed) bundle->result->Put(base::EndOfStream());
  if (wake) cv_.notify_one();
  return !closed;
}

std::shared_ptr<WriteResult> FrameWriter::EncodeAndWrite(const base::Context& ctx,
                                                         std::span<const codec::ValueRef> message) {
  base::Result<Frame> frame = MakeFrame(message);
  if (!frame.ok()) return Finished(frame.error());
  return Write(ctx, std::move(frame).value());
}

base::Error FrameWriter::WriteFrames(const std::vector<std::shared_ptr<Bundle>>& batch) {
  std::span<const uint8_t> bytes;
  if (batch.size() == 1) {
    bytes = batch.front()->frame.span().subspan(batch.front()->written);
  } else {
    batch_buffer_.clear();
    for (const auto& bundle : batch) batch_buffer_.Append(bundle->frame.span().subspan(bundle->written));
    bytes = batch_buffer_.span();
  }
  if (conn_->Write(bytes).ok()) return {};
  // After a failed or partial frame the stream is out of step: the
  // connection is done for, which ends the transport as end-of-stream.
  (void)conn_->Close();  // the transport's stop closes it too
  return base::EndOfStream();
}

std::shared_ptr<WriteResult> FrameWriter::Send(const base::Context& ctx, Frame frame) {
  if (base::Error err = ctx.Err()) return Finished(std::move(err));
  if (std::shared_ptr<WriteResult> result = TryWriteNow(frame, &ctx)) return result;
  auto bundle = std::make_shared<Bundle>();
  bundle->frame = std::move(frame);
  Enqueue(bundle);
  return bundle->result;
}

std::shared_ptr<WriteResult> FrameWriter::EncodeAndSend(const base::Context& ctx,
                                                        std::span<const codec::ValueRef> message) {
  base::Result<Frame> frame = MakeFrame(message);
  if (!frame.ok()) return Finished(frame.error());
  return Send(ctx, std::move(frame).value());
}

bool FrameWriter::Withdraw(const WriteResult& result, base::Error why) {
  std::shared_ptr<Bundle> bundle;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const std::shared_ptr<Bundle>& b) { return b->result.get() == &result; });
    if (it == queue_.end() || (*it)->taken) return false;
    bundle = std::move(*it);
    queue_.erase(it);
  }
  bundle->result->Put(std::move(why));
  return true;
}

std::shared_ptr<WriteResult> FrameWriter::Write(const base::Context& ctx, Frame frame) {
  std::shared_ptr<WriteResult> result = Send(ctx, std::move(frame));
  if (result->Ready().IsSet()) return result;
  // Waiting for the write itself rather than for the take saves the caller a
  // wake-up; a frame not yet taken is withdrawn all the same. Every queued
  // frame gets a result, also when the writer stops.
  if (!ctx.CanEnd()) {
    base::WaitAny({&result->Ready()});
  } else if (base::WaitAny({&result->Ready(), &ctx.Done()}) == 1) {
    Withdraw(*result, ctx.Err());  // else taken meanwhile: the result is the write's
  }
  return result;
}

std::shared_ptr<WriteResult> FrameWriter::EncodeAndWriteAsync(std::span<const codec::ValueRef> message) {
  base::Result<Frame> frame = MakeFrame(message);
  if (!frame.ok()) return Finished(frame.error());
  return WriteAsync(std::move(frame).value());
}

std::shared_ptr<WriteResult> FrameWriter::WriteAsync(Frame frame) {
  if (std::shared_ptr<WriteResult> result = TryWriteNow(frame, nullptr)) return result;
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
  return stopped_;
}

void FrameWriter::Loop() {
  std::vector<std::shared_ptr<Bundle>> batch;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return closing_ || (!writing_ && !queue_.empty()); });
    if (closing_) break;
    size_t bytes = 0;
    do {
      std::shared_ptr<Bundle>& next = queue_.front();
      bytes += next->frame.size() - next->written;
      next->taken = true;
      batch.push_back(std::move(next));
      queue_.pop_front();
    } while (!queue_.empty() && bytes + queue_.front()->frame.size() <= kBatchBytes);
    writing_ = true;
    lock.unlock();
    const base::Error err = WriteFrames(batch);
    lock.lock();
    writing_ = false;
    lock.unlock();
    for (const auto& bundle : batch) bundle->result->Put(err);
    batch.clear();
    lock.lock();
  }
  std::deque<std::shared_ptr<Bundle>> left;
  left.swap(queue_);
  lock.unlock();
  for (const auto& bundle : left) bundle->result->Put(base::EndOfStream());
  stopped_.Set();
}

}  // namespace rpc
