/*
 * Implements log capture, a served protocol and a raw peer for tests to drive RPC code with. Log
 * lines are stored under a mutex and announced on a condition variable, so a test can wait for
 * output from other threads. The protocol's handlers share one ArithState, whose events let a test
 * see that a call has arrived and decide when it ends. RawPeer reads and writes frames itself,
 * giving a test control over each element or byte sent.
 */
#include "rpc/testing/fakes.h"

#include <algorithm>

#include "rpc/errors.h"

namespace rpc_testing {

// The line is formatted before the lock is taken, so mu_ is held only to store it and wake the
// waiters.
void CapturingLogOutput::Add(char level, std::string_view format, std::span<const base::FormatArg> args) {
  std::string line(1, level);
  line.push_back(' ');
  base::AppendFormatArgs(line, format, args);
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
  added_.notify_all();
}

std::vector<std::string> CapturingLogOutput::Lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

int CapturingLogOutput::Count(std::string_view text) {
  std::lock_guard lock(mu_);
  return CountLocked(text);
}

// The caller must hold mu_. Lines are counted, not occurrences: a line that has the text twice
// adds 1.
int CapturingLogOutput::CountLocked(std::string_view text) {
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

bool CapturingLogOutput::WaitForCount(std::string_view text, int n) {
  std::unique_lock lock(mu_);
  // The wait releases mu_, so Add can get in. The condition is tested first, so lines logged
  // earlier count too. It has to use CountLocked, since Count would lock mu_ a second time.
  return added_.wait_for(lock, std::chrono::seconds(30), [&] { return CountLocked(text) >= n; });
}

std::shared_ptr<rpc::LogFactory> CapturingLogFactory(std::shared_ptr<CapturingLogOutput> out,
                                                     std::shared_ptr<const rpc::LogOptions> opts) {
  if (!opts) opts = std::make_shared<rpc::SimpleLogOptions>();
  return std::make_shared<rpc::SimpleLogFactory>(std::move(out), std::move(opts));
}

std::shared_ptr<rpc::LogFactory> QuietLogFactory() {
  return CapturingLogFactory(std::make_shared<CapturingLogOutput>(), std::make_shared<rpc::StandardLogOptions>());
}

// The handlers capture `state` as a shared_ptr, so it lives as long as any of them. Each entry
// pairs a function that makes an empty argument holder with the handler and the kind of call.
rpc::Protocol ArithProtocol(std::shared_ptr<ArithState> state) {
  rpc::Protocol p;
  p.Name = "test.1.arith";
  p.Methods["add"] = {
      [] { return rpc::Holder::Of<AddArgs>(); },
      [](const base::Context&, rpc::Holder& arg) -> base::Result<codec::Any> {
        AddArgs* args = arg.As<AddArgs>();
        if (args == nullptr) return rpc::NewTypeError(base::TypeName<AddArgs>(), arg.type_name());
        // The argument is an array of one record: {a: 2, b: 3} returns 5.
        return codec::Any((*args)[0].A + (*args)[0].B);
      },
      rpc::KindCall};
  p.Methods["fail"] = {
      [] { return rpc::Holder::Of<AddArgs>(); },
      [](const base::Context&, rpc::Holder&) -> base::Result<codec::Any> {
        return base::Result<codec::Any>(codec::Any(7), base::NewError("failed"));
      },
      rpc::KindCall};
  p.Methods["hold"] = {
      [] { return rpc::Holder::Of<AddArgs>(); },
      [state](const base::Context& ctx, rpc::Holder&) -> base::Result<codec::Any> {
        // Set before the wait, so a test that sees it knows the call is in progress and can cancel
        // or release it.
        state->hold_started.Set();
        // Index 0 is the context's event. The handler returns "held" whichever event ends the
        // wait.
        if (base::WaitAny({&ctx.Done(), &state->release}) == 0) state->held_cancelled.Set();
        return codec::Any("held");
      },
      rpc::KindCall};
  p.Methods["note"] = {
      [] { return rpc::Holder::Of<AddArgs>(); },
      [state](const base::Context&, rpc::Holder&) -> base::Result<codec::Any> {
        std::lock_guard lock(state->mu);
        ++state->notifications;
        state->notified.Set();
        return codec::Any();
      },
      rpc::KindNotify};
  return p;
}

base::Result<codec::Any::Array> RawPeer::ReadMessage() {
  codec::Decoder prefix(rpc::RpcHandle(), &reader_);
  uint64_t length = 0;
  TARN_RETURN_IF_ERROR(prefix.Decode(&length));
  // Checked before the buffer is allocated, because the length comes straight from the other side.
  if (length > rpc::kDefaultMaxFrameLength) return base::NewError("frame too long");
  std::vector<uint8_t> frame(length);
  TARN_RETURN_IF_ERROR(reader_.ReadFull(frame));
  codec::Decoder body(rpc::RpcHandle(), frame);
  codec::Any::Array elements;
  TARN_RETURN_IF_ERROR(body.Decode(&elements));
  return elements;
}

base::Error RawPeer::WriteMessage(const codec::Any::Array& elements) {
  std::vector<codec::ValueRef> refs;
  for (const codec::Any& e : elements) refs.push_back(codec::ValueRef::Of(e));
  TARN_ASSIGN_OR_RETURN(base::Bytes frame, rpc::encodeFrame(refs));
  return WriteBytes(frame.span());
}

// Only the error is passed on; the number of bytes written is dropped.
base::Error RawPeer::WriteBytes(std::span<const uint8_t> bytes) { return conn_->Write(bytes).error(); }

}  // namespace rpc_testing
