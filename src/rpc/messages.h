// Decoded messages, one record per kind, and the packetizer that reads frames
// from a connection and decodes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "rpc/call_table.h"
#include "rpc/framing.h"
#include "rpc/protocol.h"
#include "rpc/protocol_table.h"

namespace rpc {

class RpcMessage {
 public:
  virtual ~RpcMessage() = default;
  // Decodes the elements after the kind; `length` is how many there are.
  virtual base::Error DecodeMessage(int length, FrameDecoder& decoder, const ProtocolTable& protocols,
                                    CallTable& calls) = 0;
  // The first failure met while decoding, none on success.
  virtual const base::Error& Err() const = 0;
  virtual int MinLength() const = 0;
  virtual std::string Name() const = 0;
  virtual int32_t SeqNo() const = 0;
  virtual MethodType Type() const = 0;
};

// A call or a notification to serve.
class RpcRequestMessage : public RpcMessage {
 public:
  // The context the request runs under: the caller's tags, or the empty
  // background context.
  const base::Context& context() const { return ctx_; }
  Holder& arg() { return arg_; }
  // The served method, once the name has been found.
  const ProtocolTable::ServeHandler& handler() const { return handler_; }
  const base::Error& Err() const override { return err_; }
  std::string Name() const override { return name_; }

 protected:
  // Method name, argument holder, argument, and the tags if `has_tags`.
  base::Error DecodeRequest(FrameDecoder& decoder, const ProtocolTable& protocols, bool has_tags);

  base::Context ctx_ = base::Context::Background();
  std::string name_;
  ProtocolTable::ServeHandler handler_;
  Holder arg_;
  base::Error err_;
};

class RpcCallMessage : public RpcRequestMessage {
 public:
  base::Error DecodeMessage(int length, FrameDecoder& decoder, const ProtocolTable& protocols,
                            CallTable& calls) override;
  int MinLength() const override { return 3; }
  int32_t SeqNo() const override { return seqno_; }
  MethodType Type() const override { return KindCall; }

 private:
  int32_t seqno_ = 0;
};

class RpcNotifyMessage : public RpcRequestMessage {
 public:
  base::Error DecodeMessage(int length, FrameDecoder& decoder, const ProtocolTable& protocols,
                            CallTable& calls) override;
  int MinLength() const override { return 2; }
  int32_t SeqNo() const override { return -1; }
  MethodType Type() const override { return KindNotify; }
};

class RpcCancelMessage : public RpcMessage {
 public:
  base::Error DecodeMessage(int length, FrameDecoder& decoder, const ProtocolTable& protocols,
                            CallTable& calls) override;
  const base::Error& Err() const override { return err_; }
  int MinLength() const override { return 2; }
  std::string Name() const override { return name_; }
  int32_t SeqNo() const override { return seqno_; }
  MethodType Type() const override { return KindCancel; }

 private:
  int32_t seqno_ = 0;
  std::string name_;
  base::Error err_;
};

class RpcResponseMessage : public RpcMessage {
 public:
  // A claimed call that was never answered learns that the transport ended.
  ~RpcResponseMessage() override;

  base::Error DecodeMessage(int length, FrameDecoder& decoder, const ProtocolTable& protocols,
                            CallTable& calls) override;
  const base::Error& Err() const override { return err_; }
  int MinLength() const override { return 3; }
  std::string Name() const override { return call_ ? call_->method() : std::string(); }
  int32_t SeqNo() const override { return call_ ? call_->seqno() : -1; }
  MethodType Type() const override { return KindResponse; }

  const std::shared_ptr<PendingCall>& call() const { return call_; }
  const base::Error& app_error() const { return app_error_; }
  // Hands the outcome to the waiting caller.
  void Deliver();

 private:
  std::shared_ptr<PendingCall> call_;
  base::Error err_;
  base::Error app_error_;
};

// Decodes one message of `length` elements.
std::pair<std::unique_ptr<RpcMessage>, base::Error> decodeRPC(int length, FrameDecoder& decoder,
                                                              const ProtocolTable& protocols,
                                                              CallTable& calls);

class Packetizer {
 public:
  Packetizer(base::Conn& conn, const ProtocolTable& protocols, CallTable& calls,
             size_t max_frame_length = kDefaultMaxFrameLength)
      : reader_(conn), prefix_decoder_(RpcHandle(), &reader_), protocols_(protocols), calls_(calls),
        max_frame_length_(max_frame_length) {}

  // Reads one frame and decodes it. A message may come with an error (a call
  // or notification for a protocol or method that is not registered, ...).
  std::pair<std::unique_ptr<RpcMessage>, base::Error> NextFrame();
  // True when bytes of the next frame have arrived already.
  bool HasMore() const { return !reader_.Buffered().empty(); }

 private:
  std::pair<std::unique_ptr<RpcMessage>, base::Error> DecodeFrame(std::span<const uint8_t> frame,
                                                                  int64_t length);

  BufferedReader reader_;
  FrameBuffer long_frame_;
  codec::Decoder prefix_decoder_;
  FrameDecoder frame_decoder_;
  const ProtocolTable& protocols_;
  CallTable& calls_;
  const size_t max_frame_length_;
};

}  // namespace rpc
