// Reads arbitrary bytes as a stream of RPC frames, as a receive loop does:
// every frame decodes or fails with an error, and reading stops where the
// transport would.
#include <cstdint>
#include <cstring>
#include <memory>

#include "rpc/call_table.h"
#include "rpc/errors.h"
#include "rpc/messages.h"
#include "rpc/protocol_table.h"
#include "rpc/testing/fakes.h"

namespace {

// The input, then the end of the stream.
class BytesConn : public base::Conn {
 public:
  BytesConn(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  base::Result<size_t> Read(std::span<uint8_t> buffer) override {
    // at_ stays at or below size_, so the subtraction below cannot wrap. An empty input ends here
    // on the first read, before memcpy sees its pointer.
    if (at_ == size_) return base::EndOfStream();
    const size_t n = std::min(buffer.size(), size_ - at_);
    std::memcpy(buffer.data(), data_ + at_, n);
    at_ += n;
    return n;
  }
  base::Result<size_t> Write(std::span<const uint8_t> data) override { return data.size(); }
  base::Error Close() override { return {}; }
  std::optional<base::NetAddr> LocalAddr() const override { return std::nullopt; }
  std::optional<base::NetAddr> RemoteAddr() const override { return std::nullopt; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// An unknown protocol, method or call concerns just its own frame, so the loop goes on past it.
// Other errors, the end of the stream among them, stop it.
bool KeepsReading(const base::Error& err) {
  const base::Error inner = rpc::unboxRPCError(err);
  return !inner || base::isType<rpc::ProtocolNotFoundError>(inner) ||
         base::isType<rpc::MethodNotFoundError>(inner) || base::isType<rpc::CallNotFoundError>(inner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rpc::ProtocolTable* protocols = [] {
    auto* table = new rpc::ProtocolTable(nullptr);
    (void)table->RegisterProtocol(rpc_testing::ArithProtocol(std::make_shared<rpc_testing::ArithState>()));
    return table;
  }();
  // Made anew for each input, unlike the protocol table, so a call left pending by one input
  // cannot match frames of the next.
  rpc::CallTable calls;
  int64_t sum = 0;
  std::string text;
  // Three calls wait here so that a response frame has something to match: one with an integer
  // target, one with a string, one with none. The targets are locals that outlive the packetizer.
  auto with_result = calls.NewCall("test.1.arith.add", codec::TargetRef::Of(sum), nullptr);
  auto with_text = calls.NewCall("test.1.arith.hold", codec::TargetRef::Of(text), nullptr);
  auto bare = calls.NewCall("test.1.arith.add", {}, nullptr);
  BytesConn conn(data, size);
  rpc::Packetizer packetizer(conn, *protocols, calls, 1 << 20);
  for (int frames = 0; frames < 1000; ++frames) {
    auto [message, err] = packetizer.NextFrame();
    // A message and an error are tested separately, so a frame that yields both is still queried
    // before err decides whether to go on.
    if (message) {
      (void)message->Name();
      (void)message->SeqNo();
    }
    if (!KeepsReading(err)) break;
  }
  return 0;
}
