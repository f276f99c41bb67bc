// The frame writer: writes whole frames to the connection, one at a time, in
// the order in which it takes them. A caller that finds the connection idle
// and nothing queued writes its own frame, waiting while the connection is
// full until its context ends; frames that find the writer busy, and the rest
// of one whose caller stopped waiting, go to the writer task, which writes
// what has queued up in one go. A caller waits for the task to take its frame, so that it can still
// withdraw it when its context ends; a write stuck on a peer that reads
// nothing holds up the task, not callers.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/conn.h"
#include "base/context.h"
#include "base/event.h"
#include "base/nullable.h"
#include "codec/type_ops.h"
#include "rpc/framing.h"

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

  // Encodes the message and writes the frame or hands it over. Waits until it
  // is written or the writer takes it (then the result is the write's), the
  // context ends (its error; nothing is written) or the writer stops
  // (end-of-stream).
  std::shared_ptr<WriteResult> EncodeAndWrite(const base::Context& ctx,
                                              std::span<const codec::ValueRef> message);
  // The same with a frame already encoded.
  std::shared_ptr<WriteResult> Write(const base::Context& ctx, Frame frame);
  // Writes the frame as Write does, but queues it without waiting when the
  // writer is busy: a caller that waits for something else anyway (a call
  // for its response) then needs no wake-up from the writer task. Until the
  // task takes it, Withdraw can take it back.
  std::shared_ptr<WriteResult> EncodeAndSend(const base::Context& ctx, std::span<const codec::ValueRef> message);
  std::shared_ptr<WriteResult> Send(const base::Context& ctx, Frame frame);
  // Takes back the queued frame of `result` that the task has not taken; the
  // result gets `why`. False when it is written, taken or failed already.
  bool Withdraw(const WriteResult& result, base::Error why);
  // Write the message or frame at once or queue it, without waiting.
  std::shared_ptr<WriteResult> EncodeAndWriteAsync(std::span<const codec::ValueRef> message);
  std::shared_ptr<WriteResult> WriteAsync(Frame frame);

  // Stops taking frames; frames not taken get end-of-stream. The returned
  // event is set once the task has stopped.
  const base::Event& Close();

 private:
  struct Bundle {
    Frame frame;
    size_t written = 0;  // by a caller that found the writer idle
    std::shared_ptr<WriteResult> result = std::make_shared<WriteResult>();
    bool taken = false;
  };

  // Writes the frame when the writer is idle: the result, or null when the
  // frame is to be queued. With a context it waits while the connection is
  // full until that context ends, else not at all; the rest of a frame goes
  // to the task.
  std::shared_ptr<WriteResult> TryWriteNow(Frame& frame, const base::Context* ctx);
  // Queues a bundle; false (with end-of-stream given) once closed.
  bool Enqueue(const std::shared_ptr<Bundle>& bundle);
  // Ends a turn at the connection, handing it to the task if frames wait.
  void EndTurn();
  // Frames to the connection; a failure closes it and is end-of-stream.
  base::Error WriteFrames(const std::vector<std::shared_ptr<Bundle>>& batch);
  void Loop();

  std::shared_ptr<base::Conn> conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Bundle>> queue_;
  bool writing_ = false;  // a caller or the task is at the connection
  bool closing_ = false;
  base::Event stopped_;
  base::Bytes batch_buffer_;  // the task's, for frames written together
  std::thread thread_;
};

}  // namespace rpc
