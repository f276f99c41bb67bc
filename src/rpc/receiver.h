// The served side of a transport: routes incoming messages, runs one task per
// served call or notification, and cancels them. At most a given number of
// served requests run at once; the rest wait their turn in the order in which
// they came, already cancellable, while reading goes on. A request that
// starts while no other runs can be handed back to the reading task, which
// serves it itself once another task reads on: the request then waits for no
// wake-up. Under load, handing the reading on for every request would hold
// up the reading instead.
//
// Once closed it starts no request: those that wait are dropped, and its
// owner can wait for those that run.
//
// Served requests are kept by an ID of their own, so notifications (which all
// report sequence number -1) and a peer's reused sequence number never cancel
// or release one another's contexts.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/executor.h"
#include "rpc/log.h"
#include "rpc/messages.h"
#include "rpc/protocol_table.h"
#include "rpc/writer.h"

namespace rpc {

class Receiver : public std::enable_shared_from_this<Receiver> {
 public:
  Receiver(std::shared_ptr<FrameWriter> writer, const ProtocolTable& protocols,
           std::shared_ptr<LogInterface> log, int max_running)
      : writer_(std::move(writer)), protocols_(protocols), log_(std::move(log)),
        max_running_(std::max(max_running, 1)) {}

  // A request to serve, with its cancellable context and its task's ID.
  struct Request {
    std::shared_ptr<RpcRequestMessage> message;
    base::Context ctx;
    uint64_t id;
  };

  // With `run_here`, a request that starts while no other runs goes there
  // instead of to a task of its own; the caller then runs it.
  base::Error Receive(std::unique_ptr<RpcMessage> message, std::optional<Request>* run_here = nullptr);
  // Serves `request` and then the requests that wait, until none is left.
  void Run(Request request);
  // Cancels every served request and drops those that wait; later ones are
  // dropped as they come.
  void Close();
  // After Close: waits until no served request runs but the one of the
  // calling task, if it serves one.
  void WaitForServed();

 private:
  struct Task {
    int32_t seqno;  // -1 for a notification
    base::CancelFunc cancel;
  };

  void Dispatch(std::unique_ptr<RpcRequestMessage> request, std::optional<Request>* run_here);
  void Serve(RpcRequestMessage& request, const ProtocolTable::ServeHandler& handler, const base::Context& ctx);
  // Replies [1, seqno, error, result], falling back to an error reply when
  // the result (or the wrapped error) cannot be encoded. With `may_wait` the
  // write waits for room in the connection until `ctx` ends; the reading
  // task's own replies never wait.
  void Reply(const base::Context& ctx, int32_t seqno, const codec::Any& error, const codec::Any& result,
             const WrapErrorFunc& wrap, bool may_wait);

  uint64_t Begin(int32_t seqno, base::CancelFunc cancel);
  void CancelSeqno(int32_t seqno);
  void End(uint64_t id);

  std::shared_ptr<FrameWriter> writer_;
  const ProtocolTable& protocols_;
  std::shared_ptr<LogInterface> log_;

  const int max_running_;

  std::mutex mu_;
  std::condition_variable idle_;  // signalled when a run of requests ends
  bool closed_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Task> tasks_;
  int running_ = 0;
  std::deque<Request> waiting_;
};

// The process-wide pool that served requests and the reading of transports
// run on. Each transport's reading holds one of its threads, and a served call
// may wait for a reply that only that reading takes in, so its bound is far
// above what the process's connections and their served calls take.
base::Executor& ServePool();

// What a response's error element carries: the wrapper's value for the error,
// or without a wrapper nil for none and the error's text otherwise.
codec::Any wrapError(const WrapErrorFunc& wrap, const base::Error& err);

}  // namespace rpc
