// The calling side of a transport: calls, notifications and cancellations.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/event.h"
#include "rpc/call_table.h"
#include "rpc/log.h"
#include "rpc/protocol.h"
#include "rpc/writer.h"

namespace rpc {

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<FrameWriter> writer, CallTable& calls, std::shared_ptr<LogInterface> log)
      : writer_(std::move(writer)), calls_(calls), log_(std::move(log)) {}

  // Sends [0, seqno, method, arg, tags] and waits for the response, the end of
  // the context (the peer gets [3, seqno, method]) or the transport's stop
  // (end-of-stream). The result element goes into `result` unless it is empty.
  base::Error Call(const base::Context& ctx, std::string_view method, codec::ValueRef arg,
                   codec::TargetRef result, std::shared_ptr<ErrorUnwrapper> unwrapper);
  // Sends [2, method, arg, tags] and waits for its write.
  base::Error Notify(const base::Context& ctx, std::string_view method, codec::ValueRef arg);
  // Every waiting call and notification returns end-of-stream.
  void Close();

 private:
  base::Error HandleCancel(const base::Context& ctx, const PendingCall& call);
  // The outcome of a call that a response has claimed.
  base::Error Answered(const PendingCall& call);

  std::shared_ptr<FrameWriter> writer_;
  CallTable& calls_;
  std::shared_ptr<LogInterface> log_;
  base::Event stop_;
};

}  // namespace rpc
