/*
 * Turns the bytes of a connection into typed messages. NextFrame reads a length and obtains that
 * many bytes, DecodeFrame takes the element count from the first byte, and decodeRPC reads the
 * kind and lets the matching message decode the rest. Requests look up their handler in the
 * protocol table; a response claims its waiting call from the call table and holds it until
 * Deliver or destruction completes it.
 */
#include "rpc/messages.h"

#include <map>

#include "base/format.h"
#include "base/rpc_tags.h"
#include "rpc/errors.h"

namespace rpc {
namespace {

// Tag values travel as text; a peer's other values become their text form.
base::CtxRpcTags TagsAsText(const std::map<std::string, codec::Any>& tags) {
  base::CtxRpcTags out;
  for (const auto& [name, value] : tags) {
    out[name] = value.kind() == codec::Any::Kind::kText ? value.Text() : base::Format("%v", value);
  }
  return out;
}

}  // namespace

base::Error RpcRequestMessage::DecodeRequest(FrameDecoder& decoder, const ProtocolTable& protocols,
                                             bool has_tags) {
  // The name is stored before the lookup, so Name() can still report it when the protocol or
  // method is not found.
  TARN_RETURN_IF_ERROR(decoder.Decode(&name_));
  base::Result<ProtocolTable::ServeHandler> handler = protocols.FindServeHandler(name_);
  if (!handler.ok()) return handler.error();
  handler_ = *handler;
  if (handler_.method->MakeArg) arg_ = handler_.method->MakeArg();
  // Without a holder the argument is skipped rather than left unread, because the tags follow it
  // in the same frame.
  TARN_RETURN_IF_ERROR(arg_.empty() ? decoder.Skip() : decoder.DecodeRef(arg_.target()));
  if (has_tags) {
    std::map<std::string, codec::Any> tags;
    TARN_RETURN_IF_ERROR(decoder.Decode(&tags));
    ctx_ = base::AddRpcTagsToContext(base::Context::Background(), TagsAsText(tags));
  }
  return {};
}

base::Error RpcCallMessage::DecodeMessage(int length, FrameDecoder& decoder, const ProtocolTable& protocols,
                                          CallTable&) {
  err_ = decoder.Decode(&seqno_);
  // Sequence number, name and argument make three elements; a fourth means tags are present.
  if (!err_) err_ = DecodeRequest(decoder, protocols, length > 3);
  return err_;
}

base::Error RpcNotifyMessage::DecodeMessage(int length, FrameDecoder& decoder, const ProtocolTable& protocols,
                                            CallTable&) {
  // A notification has no sequence number, so tags are already present from the third element on.
  err_ = DecodeRequest(decoder, protocols, length > 2);
  return err_;
}

base::Error RpcCancelMessage::DecodeMessage(int, FrameDecoder& decoder, const ProtocolTable&, CallTable&) {
  err_ = decoder.Decode(&seqno_);
  if (!err_) err_ = decoder.Decode(&name_);
  return err_;
}

RpcResponseMessage::~RpcResponseMessage() {
  if (call_) call_->Complete(base::EndOfStream(), true);
}

void RpcResponseMessage::Deliver() {
  if (!call_) return;
  call_->Complete(app_error_, false);
  // Dropping the call keeps the destructor from completing it a second time. Name() and SeqNo()
  // give an empty string and -1 from here on, so read them before delivering.
  call_.reset();
}

base::Error RpcResponseMessage::DecodeMessage(int, FrameDecoder& decoder, const ProtocolTable&,
                                              CallTable& calls) {
  int32_t seqno = 0;
  if ((err_ = decoder.Decode(&seqno))) return err_;
  // From here the message is responsible for the call: any later error return leaves call_ set,
  // and the destructor then completes it, so the caller is not left waiting.
  call_ = calls.Claim(seqno);
  if (!call_) return err_ = CallNotFoundError(seqno);

  ErrorUnwrapper* unwrapper = call_->unwrapper();
  // With no unwrapper the error element is read as plain text, and an empty text means no error.
  Holder error_holder = unwrapper ? unwrapper->MakeArg() : Holder::Of<std::string>();
  if ((err_ = error_holder.empty() ? decoder.Skip() : decoder.DecodeRef(error_holder.target()))) return err_;
  if (unwrapper) {
    ErrorUnwrapper::Unwrapped unwrapped = unwrapper->UnwrapError(error_holder);
    app_error_ = unwrapped.application;
    if ((err_ = unwrapped.dispatch)) return err_;
  } else if (const std::string* text = error_holder.As<std::string>(); text && !text->empty()) {
    app_error_ = base::NewError(*text);
  }
  // The result is decoded even when there is an application error, since a call may return both.
  if (call_->result().target != nullptr) err_ = decoder.DecodeRef(call_->result());
  return err_;
}

std::pair<std::unique_ptr<RpcMessage>, base::Error> decodeRPC(int length, FrameDecoder& decoder,
                                                              const ProtocolTable& protocols,
                                                              CallTable& calls) {
  int32_t kind = -1;
  // The kind is still unknown here, so the error reports -1.
  if (base::Error err = decoder.Decode(&kind)) return {nullptr, RPCDecodeError(err, -1, length, "")};
  std::unique_ptr<RpcMessage> message;
  switch (kind) {
    case KindCall: message = std::make_unique<RpcCallMessage>(); break;
    case KindResponse: message = std::make_unique<RpcResponseMessage>(); break;
    case KindNotify: message = std::make_unique<RpcNotifyMessage>(); break;
    case KindCancel: message = std::make_unique<RpcCancelMessage>(); break;
    default:
      return {nullptr, RPCDecodeError(base::NewError("invalid RPC type"), kind, length, "")};
  }
  // The length counts the kind but MinLength does not. A call with tags has 5 elements: 4 remain
  // after the kind, which meets the minimum of 3.
  if (length - 1 < message->MinLength()) {
    return {nullptr, RPCDecodeError(base::NewError("wrong message length"), kind, length, "")};
  }
  if (base::Error err = message->DecodeMessage(length - 1, decoder, protocols, calls)) {
    // The name must be read first: the braces below are evaluated left to right, so message is
    // already moved from when the error is built.
    std::string name = message->Name();
    return {std::move(message), RPCDecodeError(err, kind, length, std::move(name))};
  }
  return {std::move(message), base::Error()};
}

std::pair<std::unique_ptr<RpcMessage>, base::Error> Packetizer::NextFrame() {
  int64_t length = 0;
  if (base::Error err = prefix_decoder_.Decode(&length)) {
    // The connection failed or ended: that is the end of the stream.
    if (reader_.conn_error()) return {nullptr, base::EndOfStream()};
    return {nullptr, err};
  }
  // Checked before the unsigned cast, which would turn -1 into a huge number and report it as over
  // the limit.
  if (length < 0) return {nullptr, PacketizerError(base::Format("invalid frame size: %d", length))};
  if (static_cast<uint64_t>(length) > max_frame_length_) {
    return {nullptr, PacketizerError(base::Format("frame size %d exceeds the limit of %d", length,
                                                  max_frame_length_))};
  }
  const size_t size = static_cast<size_t>(length);
  // A frame that arrived whole with the bytes before it is decoded where it
  // lies; a longer one is gathered as it arrives.
  const bool in_place = reader_.Buffered().size() >= size;
  std::span<const uint8_t> frame;
  if (in_place) {
    frame = reader_.Buffered().first(size);
  } else {
    if (base::Error err = long_frame_.ReadFrom(reader_, size)) return {nullptr, err};
    frame = long_frame_.bytes();
  }
  auto decoded = DecodeFrame(frame, length);
  // The bytes are released after decoding because the frame points into them. This happens on
  // failure too, so the next call starts at the next length even if part of this frame was left
  // unread.
  if (in_place) {
    reader_.Consume(size);
  } else {
    long_frame_.Done();
  }
  return decoded;
}

std::pair<std::unique_ptr<RpcMessage>, base::Error> Packetizer::DecodeFrame(std::span<const uint8_t> frame,
                                                                           int64_t length) {
  if (frame.empty()) return {nullptr, PacketizerError(base::Format("invalid frame size: %d", length))};
  const uint8_t first = frame[0];
  // The low four bits hold the element count, so 0x95 gives 5. A count of zero, 0x90, is refused
  // because the kind must be there.
  if (first < 0x91 || first > 0x9f) {
    return {nullptr, PacketizerError(base::Format("wrong message structure prefix (%d)", first))};
  }
  frame_decoder_.Load(frame.subspan(1));
  return decodeRPC(first - 0x90, frame_decoder_, protocols_, calls_);
}

}  // namespace rpc
