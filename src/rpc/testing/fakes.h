// Fakes for RPC tests: a log output that keeps its lines, a small served
// protocol, and a raw peer that reads and writes message arrays.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/event.h"
#include "codec/codec.h"
#include "rpc/framing.h"
#include "rpc/log.h"
#include "rpc/protocol.h"

namespace rpc_testing {

// Keeps every line as "L message" (L: D, E, I, P or W).
class CapturingLogOutput : public rpc::LogOutput {
 public:
  void Debug(std::string_view format, std::span<const base::FormatArg> args) override { Add('D', format, args); }
  void Error(std::string_view format, std::span<const base::FormatArg> args) override { Add('E', format, args); }
  void Info(std::string_view format, std::span<const base::FormatArg> args) override { Add('I', format, args); }
  void Profile(std::string_view format, std::span<const base::FormatArg> args) override { Add('P', format, args); }
  void Warning(std::string_view format, std::span<const base::FormatArg> args) override { Add('W', format, args); }

  std::vector<std::string> Lines();
  // The number of lines that contain `text`.
  int Count(std::string_view text);
  // Waits until `n` lines contain `text`; false when 30 s pass first.
  bool WaitForCount(std::string_view text, int n);

 private:
  int CountLocked(std::string_view text);
  void Add(char level, std::string_view format, std::span<const base::FormatArg> args);
  std::mutex mu_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// A factory of trace logs that write to a CapturingLogOutput with the given options.
std::shared_ptr<rpc::LogFactory> CapturingLogFactory(std::shared_ptr<CapturingLogOutput> out,
                                                     std::shared_ptr<const rpc::LogOptions> opts = nullptr);
// Trace logs with every option off.
std::shared_ptr<rpc::LogFactory> QuietLogFactory();

struct AddArg {
  int64_t A = 0;
  int64_t B = 0;
  TARN_CODEC_RECORD(AddArg, TARN_CODEC_FIELD(A, "a"), TARN_CODEC_FIELD(B, "b"));
};
using AddArgs = std::array<AddArg, 1>;

// "test.1.arith": "add" returns a + b; "fail" returns the error "failed" with
// the result 7; "hold" waits until its context ends or `release` is set and
// reports which in `held`.
struct ArithState {
  base::Event hold_started;
  base::Event release;
  base::Event held_cancelled;
  std::mutex mu;
  int notifications = 0;
  base::Event notified;
};
rpc::Protocol ArithProtocol(std::shared_ptr<ArithState> state);

// Reads and writes whole message arrays on a raw connection.
class RawPeer {
 public:
  explicit RawPeer(std::unique_ptr<base::Conn> conn) : conn_(std::move(conn)), reader_(*conn_) {}
  // The next message as an array of any values; an error at the end.
  base::Result<codec::Any::Array> ReadMessage();
  base::Error WriteMessage(const codec::Any::Array& elements);
  base::Error WriteBytes(std::span<const uint8_t> bytes);
  base::Conn& conn() { return *conn_; }

 private:
  std::unique_ptr<base::Conn> conn_;
  rpc::BufferedReader reader_;
};

}  // namespace rpc_testing
