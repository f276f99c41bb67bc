/*
 * Turns RPC events into one-line log messages. A SimpleLogFactory makes one SimpleLog per
 * connection, and its logs share the factory's output, options and clock. Each trace event first
 * asks its option, then Trace builds the text, Line may put the peer's address in front, and Logf
 * hands the result to the LogOutput. Profilers write through the log that started them, so they
 * must not outlive it.
 */
#include "rpc/log.h"

#include <cstdio>

#include "rpc/render.h"

namespace rpc {
namespace {

// The result as a trace shows it: the placeholder for a secret result, which
// is never rendered at all.
codec::ValueRef TracedResult(std::string_view method, codec::ValueRef res) {
  // Made once and never freed, so a ValueRef to it stays valid after this call and even while the
  // program exits.
  static const std::string* redacted = new std::string(kRedacted);
  return IsSecretResult(method) ? codec::ValueRef::Of(*redacted) : res;
}

// The line is built in full and written with one fwrite. Stdio locks the stream for each call, so
// lines from several threads do not mix.
void WriteStderr(char level, std::string_view format, std::span<const base::FormatArg> args) {
  std::string line = "[";
  line.push_back(level);
  line += "] ";
  base::AppendFormatArgs(line, format, args);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Handed out when profiling is off, so that callers can call Stop without testing for null.
class NilProfiler : public Profiler {
 public:
  void Stop() override {}
};

// UTF-8 characters of `text`, one at a time.
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The first byte tells the length: 0xc3 starts a character of 2 bytes, 0xe2 one of 3. A stray
    // continuation byte, 0x80 to 0xbf, counts as 1, so the loop always moves forward.
    size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    // A character cut off at the end of the text yields the bytes that are there.
    length = std::min(length, text.size() - i);
    // The pieces are views into `text` and are valid as long as its characters are.
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

// Reports how long it ran, in whole milliseconds. Lives within its log's life.
class SimpleProfiler : public Profiler {
 public:
  // start_ is declared last and so set last: the time counts from the end of construction.
  SimpleProfiler(SimpleLog& log, std::string message, base::Clock& clock)
      : log_(log), message_(std::move(message)), clock_(clock), start_(clock.Now()) {}
  void Stop() override;

 private:
  SimpleLog& log_;
  std::string message_;
  base::Clock& clock_;
  base::Time start_;
};

void SimpleLogOutput::Debug(std::string_view format, std::span<const base::FormatArg> args) {
  WriteStderr('D', format, args);
}
void SimpleLogOutput::Error(std::string_view format, std::span<const base::FormatArg> args) {
  WriteStderr('E', format, args);
}
void SimpleLogOutput::Info(std::string_view format, std::span<const base::FormatArg> args) {
  WriteStderr('I', format, args);
}
void SimpleLogOutput::Profile(std::string_view format, std::span<const base::FormatArg> args) {
  WriteStderr('P', format, args);
}
void SimpleLogOutput::Warning(std::string_view format, std::span<const base::FormatArg> args) {
  WriteStderr('W', format, args);
}

// Letters may come in any order and may repeat. "csX" turns on both traces and writes one warning
// for X; an unknown letter does not stop the ones after it.
std::shared_ptr<StandardLogOptions> NewStandardLogOptions(std::string_view letters, LogOutput& output) {
  auto opts = std::make_shared<StandardLogOptions>();
  for (std::string_view c : Characters(letters)) {
    if (c == "A") {
      // The one letter that turns something off, as addresses are shown by default.
      opts->noAddress = true;
    } else if (c == "c") {
      opts->clientTrace = true;
    } else if (c == "i") {
      opts->connectionInfo = true;
    } else if (c == "p") {
      opts->profile = true;
    } else if (c == "s") {
      opts->serverTrace = true;
    } else if (c == "v") {
      // Shows arguments and results within trace lines, so it has no effect without "c" or "s".
      opts->verboseTrace = true;
    } else {
      // %c of the character's text: the character as it is.
      Logf(output, &LogOutput::Warning, "Unknown logging flag: %s", c);
    }
  }
  return opts;
}

std::string AddrToString(const std::optional<base::NetAddr>& addr) {
  if (!addr) return "-";
  if (addr->address.empty()) return addr->network;
  return addr->network + "://" + addr->address;
}

// `out` and `opts` are used without a null check and must both be set. The clock is kept by
// reference and has to outlive the log.
SimpleLog::SimpleLog(std::optional<base::NetAddr> addr, std::shared_ptr<LogOutput> out,
                     std::shared_ptr<const LogOptions> opts, base::Clock& clock)
    : addr_(std::move(addr)), out_(std::move(out)), opts_(std::move(opts)), clock_(clock) {}

// `force` overrides the option that hides addresses. Without an address a forced line reads "{-}
// New connection".
std::string SimpleLog::Line(bool force, const std::string& message) const {
  if (force || opts_->ShowAddress()) return "{" + AddrToString(addr_) + "} " + message;
  return message;
}

// Builds lines such as "call(7): method=test.1.arith.add; err=null; arg=...;". An empty method
// leaves its part out, while err is always there.
void SimpleLog::Trace(std::string_view event, std::string_view label, bool show, int32_t seqno,
                      std::string_view method, const base::Error& err, codec::ValueRef data) {
  std::string message = base::Format("%s(%d):", event, seqno);
  if (!method.empty()) base::AppendFormat(message, " method=%s;", method);
  base::AppendFormat(message, " err=%s;", err ? err.Message() : std::string("null"));
  // Rendering happens only for data that will be shown. Events without data pass show as false
  // together with an empty ValueRef.
  if (show) {
    base::Result<std::string> json = RenderForLog(data);
    // A value that cannot be rendered is replaced by the reason, so the event itself still gets
    // its line.
    std::string text = json.ok() ? *json : base::Format("{\"error\": \"%s\"}", json.error().Message());
    base::AppendFormat(message, " %s=%s;", label, text);
  }
  // The message is passed as an argument and not as the format, so percent signs in it are printed
  // as they are.
  Logf(*out_, &LogOutput::Debug, "%s", Line(false, message));
}

void SimpleLog::ClientCall(int32_t seqno, std::string_view method, codec::ValueRef arg) {
  if (opts_->ClientTrace()) Trace("call", "arg", opts_->ShowArg(), seqno, method, {}, arg);
}

void SimpleLog::ClientCancel(int32_t seqno, std::string_view method, const base::Error& err) {
  if (opts_->ClientTrace()) Trace("cancel", "", false, seqno, method, err, {});
}

void SimpleLog::ClientNotify(std::string_view method, codec::ValueRef arg) {
  // Notifications have no sequence number, so the line shows 0: "notify(0):".
  if (opts_->ClientTrace()) Trace("notify", "arg", opts_->ShowArg(), 0, method, {}, arg);
}

void SimpleLog::ClientReply(int32_t seqno, std::string_view method, const base::Error& err,
                            codec::ValueRef res) {
  // The result passes through TracedResult before Trace can render it. ServerReply does the same,
  // and both write the event name "reply".
  if (opts_->ClientTrace()) Trace("reply", "res", opts_->ShowResult(), seqno, method, err, TracedResult(method, res));
}

void SimpleLog::ServerCall(int32_t seqno, std::string_view method, const base::Error& err,
                           codec::ValueRef arg) {
  if (opts_->ServerTrace()) Trace("serve", "arg", opts_->ShowArg(), seqno, method, err, arg);
}

void SimpleLog::ServerCancelCall(int32_t seqno, std::string_view method) {
  if (opts_->ServerTrace()) Trace("serve-cancel", "", false, seqno, method, {}, {});
}

void SimpleLog::ServerNotifyCall(std::string_view method, const base::Error& err, codec::ValueRef arg) {
  if (opts_->ServerTrace()) Trace("serve-notify", "arg", opts_->ShowArg(), 0, method, err, arg);
}

void SimpleLog::ServerNotifyComplete(std::string_view method, const base::Error& err) {
  if (opts_->ServerTrace()) Trace("complete", "", false, 0, method, err, {});
}

void SimpleLog::ServerReply(int32_t seqno, std::string_view method, const base::Error& err,
                            codec::ValueRef res) {
  if (opts_->ServerTrace()) Trace("reply", "res", opts_->ShowResult(), seqno, method, err, TracedResult(method, res));
}

void SimpleLog::Info(const std::string& message) { Logf(*out_, &LogOutput::Info, "%s", Line(false, message)); }

void SimpleLog::Warning(const std::string& message) { Logf(*out_, &LogOutput::Warning, "%s", Line(false, message)); }

void SimpleLog::TransportStart() {
  // Line is forced here and in TransportError, so lines about the connection name the peer even
  // when addresses are turned off.
  if (opts_->TransportStart()) Logf(*out_, &LogOutput::Debug, "%s", Line(true, "New connection"));
}

void SimpleLog::TransportError(const base::Error& err) {
  // The end of the stream is the normal way for a connection to finish: it is a debug line,
  // written only if connection starts are logged too. Other errors are written whatever the
  // options say.
  if (err != base::EndOfStream()) {
    Logf(*out_, &LogOutput::Error, "%s", Line(true, "Error in transport: " + err.Message()));
  } else if (opts_->TransportStart()) {
    Logf(*out_, &LogOutput::Debug, "%s", Line(true, "EOF"));
  }
}

void SimpleLog::UnexpectedReply(int32_t seqno) {
  Logf(*out_, &LogOutput::Warning, "%s", Line(false, base::Format("Unexpected seqno %d in incoming reply", seqno)));
}

// Never returns null. With profiling off, the clock is not read.
std::unique_ptr<Profiler> SimpleLog::StartProfiler(const std::string& message) {
  if (!opts_->Profile()) return std::make_unique<NilProfiler>();
  return std::make_unique<SimpleProfiler>(*this, message, clock_);
}

// The line comes from Stop, not from the destructor: a profiler dropped without Stop writes
// nothing, and a second Stop writes a second line, timed from the same start.
void SimpleProfiler::Stop() {
  const int64_t ms = clock_.Since(start_).Milliseconds();
  Logf(*log_.out_, &LogOutput::Profile, "%s", log_.Line(false, base::Format("%s ran in %dms", message_, ms)));
}

std::shared_ptr<LogInterface> SimpleLogFactory::NewLog(const std::optional<base::NetAddr>& peer) {
  auto log = std::make_shared<SimpleLog>(peer, out_, opts_, clock_);
  // Done before the log is handed out, so "New connection" comes ahead of the connection's other
  // lines. Callers need not report the start again.
  log->TransportStart();
  return log;
}

namespace {

// Keeps the base class's other options on. With these two off, Trace never renders arguments or
// results.
class DefaultLogOptions : public SimpleLogOptions {
 public:
  bool ShowArg() const override { return false; }
  bool ShowResult() const override { return false; }
};

}  // namespace

std::shared_ptr<LogFactory> DefaultLogFactory() {
  // Initialised once, even if several threads come first together, and never destroyed, so objects
  // that log during program exit still find it. All callers share this one factory.
  static auto* factory = new std::shared_ptr<LogFactory>(std::make_shared<SimpleLogFactory>(
      std::make_shared<SimpleLogOutput>(), std::make_shared<DefaultLogOptions>()));
  return *factory;
}

}  // namespace rpc
