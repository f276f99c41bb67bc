// The far end of a connection spoken to frame by frame, bypassing the RPC
// layer: each message is a MessagePack array behind its length, a MessagePack
// unsigned integer. Messages are packed and read by the peer library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/conn.h"
#include "protocol/oxbeam1/testing/wire_view.h"

namespace oxbeam1::testing {

class RawPeer {
 public:
  explicit RawPeer(std::unique_ptr<base::Conn> conn) : conn_(std::move(conn)) {}
  ~RawPeer() { (void)conn_->Close(); }

  // Writes one frame of the message that `pack` packs.
  template <typename PackFn>
  bool Send(PackFn pack) {
    msgpack::sbuffer message;
    msgpack::packer<msgpack::sbuffer> pk(message);
    pack(pk);
    msgpack::sbuffer frame;
    msgpack::packer<msgpack::sbuffer>(frame).pack(static_cast<uint64_t>(message.size()));
    frame.write(message.data(), message.size());
    auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    return conn_->Write(bytes).ok();
  }

  // The next message; nothing when the connection ends or the frame is malformed.
  std::optional<WireView> Receive() {
    msgpack::object_handle length;
    if (!Next(length) || length.get().type != msgpack::type::POSITIVE_INTEGER) return std::nullopt;
    msgpack::object_handle message;
    if (!Next(message)) return std::nullopt;
    return WireView(std::move(message));
  }

 private:
  bool Next(msgpack::object_handle& out) {
    while (!unpacker_.next(out)) {
      unpacker_.reserve_buffer(4096);
      base::Result<size_t> n =
          conn_->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(unpacker_.buffer()), unpacker_.buffer_capacity()));
      if (!n.ok() || *n == 0) return false;
      unpacker_.buffer_consumed(*n);
    }
    return true;
  }

  std::unique_ptr<base::Conn> conn_;
  msgpack::unpacker unpacker_;
};

}  // namespace oxbeam1::testing
