// The calling side's table of pending calls, by sequence number.
//
// A response claims its call by taking it out of the table before anything is
// decoded into the caller's result holder; a caller that gives up takes it out
// itself, or, when a response got there first, waits for that response's
// short decode to finish. So no response ever writes into a holder whose
// caller has returned, and a late or repeated response finds no call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "codec/type_ops.h"
#include "rpc/protocol.h"

namespace rpc {

class PendingCall : public std::enable_shared_from_this<PendingCall> {
 public:
  PendingCall(int32_t seqno, std::string method, codec::TargetRef result,
              std::shared_ptr<ErrorUnwrapper> unwrapper)
      : seqno_(seqno), method_(std::move(method)), result_(result), unwrapper_(std::move(unwrapper)) {}

  int32_t seqno() const { return seqno_; }
  const std::string& method() const { return method_; }
  codec::TargetRef result() const { return result_; }
  ErrorUnwrapper* unwrapper() const { return unwrapper_.get(); }

  // Delivers the outcome (first call only) and wakes the caller: the
  // application error, or with `failed` the transport's end.
  void Complete(base::Error app_error, bool failed);
  // Waits until the call is complete (true) or the context ends first (false).
  bool Wait(const base::Context& ctx);
  // After completion: the application error, and whether the response failed.
  const base::Error& app_error() const { return app_error_; }
  bool failed() const { return failed_; }

 private:
  // The context's end, from its callback.
  void Interrupt();

  const int32_t seqno_;
  const std::string method_;
  const codec::TargetRef result_;
  const std::shared_ptr<ErrorUnwrapper> unwrapper_;
  std::mutex mu_;
  std::condition_variable woken_;
  bool completed_ = false;
  bool interrupted_ = false;
  base::Error app_error_;
  bool failed_ = false;
};

class CallTable {
 public:
  // A call with the next sequence number, already in the table; null once the
  // table is closed.
  std::shared_ptr<PendingCall> NewCall(std::string method, codec::TargetRef result,
                                       std::shared_ptr<ErrorUnwrapper> unwrapper);
  // Takes the call out for its response; null when none is pending.
  std::shared_ptr<PendingCall> Claim(int32_t seqno);
  // Takes the call out for a caller that gives up; false when a response has
  // claimed it.
  bool Remove(const PendingCall& call);
  // Fails every pending call as the transport's end and refuses new ones.
  void Close();

 private:
  std::mutex counter_mu_;
  uint32_t next_seqno_ = 0;
  std::mutex table_mu_;
  bool closed_ = false;
  std::map<int32_t, std::shared_ptr<PendingCall>> calls_;
};

}  // namespace rpc
