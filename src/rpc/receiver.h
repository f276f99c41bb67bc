// The served side of a transport: routes incoming messages, runs one task per
// served call or notification, and cancels them.
//
// Served requests are kept by an ID of their own, so notifications (which all
// report sequence number -1) and a peer's reused sequence number never cancel
// or release one another's contexts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "rpc/log.h"
#include "rpc/messages.h"
#include "rpc/protocol_table.h"
#include "rpc/writer.h"

namespace rpc {

class Receiver : public std::enable_shared_from_this<Receiver> {
 public:
  Receiver(std::shared_ptr<FrameWriter> writer, const ProtocolTable& protocols,
           std::shared_ptr<LogInterface> log)
      : writer_(std::move(writer)), protocols_(protocols), log_(std::move(log)) {}

  base::Error Receive(std::unique_ptr<RpcMessage> message);
  // Cancels every served request; later ones are cancelled as they begin.
  void Close();

 private:
  struct Task {
    int32_t seqno;  // -1 for a notification
    base::CancelFunc cancel;
  };

  void Dispatch(std::unique_ptr<RpcRequestMessage> request);
  void Serve(RpcRequestMessage& request, const ProtocolTable::ServeHandler& handler, const base::Context& ctx);
  // Replies [1, seqno, error, result], falling back to an error reply when
  // the result (or the wrapped error) cannot be encoded.
  void Reply(const base::Context& ctx, int32_t seqno, const codec::Any& error, const codec::Any& result,
             const WrapErrorFunc& wrap, bool wait);

  uint64_t Begin(int32_t seqno, base::CancelFunc cancel);
  void CancelSeqno(int32_t seqno);
  void End(uint64_t id);

  std::shared_ptr<FrameWriter> writer_;
  const ProtocolTable& protocols_;
  std::shared_ptr<LogInterface> log_;

  std::mutex mu_;
  bool closed_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Task> tasks_;
};

// What a response's error element carries: the wrapper's value for the error,
// or without a wrapper nil for none and the error's text otherwise.
codec::Any wrapError(const WrapErrorFunc& wrap, const base::Error& err);

}  // namespace rpc
