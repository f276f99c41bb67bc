/*
 * Turns incoming messages into delivered replies, cancelled contexts or served requests. A request
 * gets a context and an entry in the task table, then takes a running slot or queues for one; Run
 * serves it, sends the reply and passes its slot to the next in the queue. One mutex guards the
 * table, the queue, the slot count and the closed flag, and cancel functions are called outside
 * it. Closing comes before waiting for the requests still running.
 */
#include "rpc/receiver.h"

#include <utility>
#include <vector>

#include "base/shared_pools.h"
#include "rpc/errors.h"
#include "rpc/framing.h"

namespace rpc {
namespace {

base::Result<Frame> ReplyFrame(int32_t seqno, const codec::Any& error, const codec::Any& result) {
  const int32_t kind = KindResponse;
  const codec::ValueRef message[] = {codec::ValueRef::Of(kind), codec::ValueRef::Of(seqno),
                                     codec::ValueRef::Of(error), codec::ValueRef::Of(result)};
  return MakeFrame(message);
}

// The receiver whose request the current thread serves, if any.
thread_local const Receiver* tServing = nullptr;

}  // namespace

base::Executor& ServePool() {
  static base::Executor& pool = base::NewSharedPool(base::ExecutorOptions{.max_threads = 256});
  return pool;
}

// A wrapper is called even when there is no error, so it must accept an empty one and return what
// stands for success.
codec::Any wrapError(const WrapErrorFunc& wrap, const base::Error& err) {
  if (wrap) return wrap(err);
  return err ? codec::Any(err.Message()) : codec::Any();
}

base::Error Receiver::Receive(std::unique_ptr<RpcMessage> message, std::optional<Request>* run_here) {
  switch (message->Type()) {
    case KindResponse: {
      auto& response = static_cast<RpcResponseMessage&>(*message);
      // A reply whose call is no longer known is logged and returned as an error to the reading
      // side; nothing is delivered.
      if (!response.call()) {
        log_->UnexpectedReply(response.SeqNo());
        return CallNotFoundError(response.SeqNo());
      }
      response.Deliver();
      return {};
    }
    case KindCancel:
      log_->ServerCancelCall(message->SeqNo(), message->Name());
      CancelSeqno(message->SeqNo());
      return {};
    case KindCall:
    case KindNotify:
      Dispatch(std::unique_ptr<RpcRequestMessage>(static_cast<RpcRequestMessage*>(message.release())), run_here);
      return {};
    default:
      return ReceiverError(base::Format("invalid message type, %d", static_cast<int32_t>(message->Type())));
  }
}

void Receiver::Dispatch(std::unique_ptr<RpcRequestMessage> request, std::optional<Request>* run_here) {
  const bool is_call = request->Type() == KindCall;
  const int32_t seqno = request->SeqNo();
  // A request that already carries an error never reaches a handler or takes a slot. A call is
  // answered at once, without waiting for the writer since this is the reading task; a
  // notification is only logged.
  if (const base::Error& err = request->Err()) {
    if (is_call) {
      log_->ServerCall(seqno, request->Name(), err, {});
      Reply(base::Context::Background(), seqno, wrapError(protocols_.wrap_error(), err), codec::Any(),
            protocols_.wrap_error(), false);
    } else {
      log_->ServerNotifyCall(request->Name(), err, {});
    }
    return;
  }
  auto [ctx, cancel] = request->context().WithCancel();
  // The request is entered before it runs or queues, so a cancel message can reach it while it
  // still waits. Notifications are entered as -1, which CancelSeqno ignores.
  const uint64_t id = Begin(is_call ? seqno : -1, cancel);
  if (id == 0) return;  // closed: nobody is left to answer
  Request next{std::move(request), std::move(ctx), id};
  bool alone;
  {
    std::lock_guard lock(mu_);
    // With a limit of 2 and two requests running, the third is queued and the count stays 2; a Run
    // that finishes a request picks it up.
    if (running_ == max_running_) {
      waiting_.push_back(std::move(next));
      return;
    }
    alone = running_++ == 0;
  }
  if (run_here && alone) {
    // The slot is already counted, so the caller has to pass this request to Run. Otherwise the
    // count never drops and WaitForServed does not return.
    run_here->emplace(std::move(next));
    return;
  }
  // The shared reference keeps the receiver alive until the task is done.
  if (!ServePool().Submit([self = shared_from_this(), next]() mutable { self->Run(std::move(next)); })) {
    // Only a pool that shuts down refuses; it serves nothing more.
    End(id);
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();
  }
}

void Receiver::Run(Request request) {
  // Marks this thread as serving for this receiver, which is how WaitForServed knows not to wait
  // for its own caller. The earlier value is put back at the end, so a Run inside another
  // receiver's Run leaves the outer mark intact.
  const Receiver* const outer = std::exchange(tServing, this);
  for (;;) {
    Serve(*request.message, request.message->handler(), request.ctx);
    End(request.id);
    request.message.reset();  // the argument goes before the lock is taken
    std::deque<Request> dropped;  // goes after the lock
    std::lock_guard lock(mu_);
    if (closed_) dropped.swap(waiting_);  // cancelled by Close already
    // The slot is given up under the same lock that Dispatch queues under, so no request can be
    // queued after the last Run has looked. With a limit of 1, A runs and B queues; after A the
    // count stays 1 while B is served, and drops to 0 only then.
    if (waiting_.empty()) {
      --running_;
      idle_.notify_all();
      break;
    }
    request = std::move(waiting_.front());
    waiting_.pop_front();
  }
  tServing = outer;
}

void Receiver::Serve(RpcRequestMessage& request, const ProtocolTable::ServeHandler& handler,
                     const base::Context& ctx) {
  const bool is_call = request.Type() == KindCall;
  const std::string name = request.Name();
  const int32_t seqno = request.SeqNo();
  std::unique_ptr<Profiler> profiler = log_->StartProfiler((is_call ? "serve " : "serve-notify ") + name);
  if (is_call) {
    log_->ServerCall(seqno, name, {}, request.arg().value());
  } else {
    log_->ServerNotifyCall(name, {}, request.arg().value());
  }
  base::Result<codec::Any> out = handler.method->Handler
                                     ? handler.method->Handler(ctx, request.arg())
                                     : base::Result<codec::Any>(base::NewError("no handler for " + name));
  profiler->Stop();
  // A result may carry a value together with an error; then both go into the reply.
  const codec::Any result = out.has_value() ? *out : codec::Any();
  if (!is_call) {
    log_->ServerNotifyComplete(name, out.error());
    return;
  }
  log_->ServerReply(seqno, name, out.error(), codec::ValueRef::Of(result));
  const WrapErrorFunc& wrap = handler.protocol->WrapError;
  Reply(ctx, seqno, wrapError(wrap, out.error()), result, wrap, true);
}

void Receiver::Reply(const base::Context& ctx, int32_t seqno, const codec::Any& error,
                     const codec::Any& result, const WrapErrorFunc& wrap, bool may_wait) {
  base::Result<Frame> frame = ReplyFrame(seqno, error, result);
  if (!frame.ok()) {
    // The caller still gets an answer: the encoding error, wrapped if that
    // encodes, else as text.
    const base::Error failure = frame.error();
    log_->Warning(base::Format("Reply error for %d: %s", seqno, failure.Message()));
    // At most three encodings are tried. If a result cannot be encoded, the wrapped encoding error
    // is sent with a nil result; if that fails too, its plain text is.
    frame = ReplyFrame(seqno, wrapError(wrap, failure), codec::Any());
    if (!frame.ok()) frame = ReplyFrame(seqno, codec::Any(failure.Message()), codec::Any());
    if (!frame.ok()) return;
  }
  if (!may_wait) {
    writer_->WriteAsync(std::move(frame).value());
    return;
  }
  // Nothing waits for a reply that finds the writer busy: waking this task
  // from the writer's would cost more than the reply. A failure is reported
  // once the write is done; the reply of a request cancelled meanwhile goes
  // out all the same and its caller drops it.
  std::shared_ptr<WriteResult> write = writer_->Send(ctx, std::move(frame).value());
  auto report = [log = log_, seqno](const WriteResult& done) {
    if (base::Error err = done.Get()) log->Warning(base::Format("Reply error for %d: %s", seqno, err.Message()));
  };
  // A write that is already finished is reported here, without registering a callback.
  if (write->Ready().IsSet()) return report(*write);
  const WriteResult* sent = write.get();  // alive while it runs its callbacks
  write->Ready().OnSet([report, sent] { report(*sent); });
}

uint64_t Receiver::Begin(int32_t seqno, base::CancelFunc cancel) {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      const uint64_t id = next_id_++;
      tasks_.emplace(id, Task{seqno, std::move(cancel)});
      return id;
    }
  }
  // Closed: the context is cancelled at once, outside the lock. IDs start at 1, so 0 is free to
  // mean that nothing was entered.
  cancel();
  return 0;
}

// Cancels all tasks entered under this number, as a peer may reuse one. The cancel functions are
// gathered first and called after the lock is released, since one that led back into this receiver
// would deadlock on the mutex.
void Receiver::CancelSeqno(int32_t seqno) {
  if (seqno < 0) return;
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->second.seqno == seqno) {
        cancels.push_back(std::move(it->second.cancel));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& cancel : cancels) cancel();
}

void Receiver::End(uint64_t id) {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    // The entry is already gone when CancelSeqno or Close took it, and with it the duty to cancel.
    // Otherwise the cancel below releases the context of a request that ended normally.
    if (it == tasks_.end()) return;
    cancel = std::move(it->second.cancel);
    tasks_.erase(it);
  }
  cancel();
}

void Receiver::Close() {
  std::map<uint64_t, Task> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Setting the flag and taking the tasks under one lock leaves no gap: a request is either
    // cancelled here or refused by Begin. Queued requests stay in the queue until a running one
    // ends and drops them.
    tasks.swap(tasks_);
  }
  for (auto& [id, task] : tasks) task.cancel();
}

void Receiver::WaitForServed() {
  // A handler that calls this holds a slot itself. With three requests running, it returns when
  // only its own is left; waiting for 0 would never end.
  const int mine = tServing == this ? 1 : 0;
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_ <= mine; });
}

}  // namespace rpc
