// The frame writer: one task that writes whole frames to the connection, one
// at a time, in the order in which it takes them. A caller waits for the task
// to take its frame, so that it can still withdraw it when its context ends;
// a write stuck on a peer that reads nothing holds up the task, not callers.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "base/conn.h"
#include "base/context.h"
#include "base/event.h"
#include "base/nullable.h"
#include "codec/type_ops.h"

namespace rpc {

// The one outcome of a write: none on success.
class WriteResult {
 public:
  void Put(base::Error err);
  const base::Event& Ready() const { return ready_; }
  // After Ready().
  base::Error Get() const;

 private:
  mutable std::mutex mu_;
  bool put_ = false;
  base::Error err_;
  base::Event ready_;
};

class FrameWriter {
 public:
  // Starts the writer task.
  explicit FrameWriter(std::shared_ptr<base::Conn> conn);
  // Stops the task and waits for it; the connection must be closed first if a
  // write may be stuck in it.
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Encodes the message and hands the frame over. Waits until the writer takes
  // it (then the result is the write's), the context ends (its error; nothing
  // is written) or the writer stops (end-of-stream).
  std::shared_ptr<WriteResult> EncodeAndWrite(const base::Context& ctx,
                                              std::span<const codec::ValueRef> message);
  // The same with a frame already encoded.
  std::shared_ptr<WriteResult> Write(const base::Context& ctx, base::Bytes frame);
  // Queue the message or frame without waiting.
  std::shared_ptr<WriteResult> EncodeAndWriteAsync(std::span<const codec::ValueRef> message);
  std::shared_ptr<WriteResult> WriteAsync(base::Bytes frame);

  // Stops taking frames; frames not taken get end-of-stream. The returned
  // event is set once the task has stopped.
  const base::Event& Close();

 private:
  struct Bundle {
    base::Bytes frame;
    std::shared_ptr<WriteResult> result = std::make_shared<WriteResult>();
    bool taken = false;
  };

  // Queues a bundle; false (with end-of-stream given) once closed.
  bool Enqueue(const std::shared_ptr<Bundle>& bundle);
  // One frame to the connection; a failure closes it and is end-of-stream.
  base::Error WriteFrame(const Bundle& bundle);
  void Loop();

  std::shared_ptr<base::Conn> conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Bundle>> queue_;
  bool closing_ = false;
  base::Event done_;
  base::Event stopped_;
  std::thread thread_;
};

}  // namespace rpc
