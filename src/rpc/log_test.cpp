/*
 * Pins down the exact text that SimpleLog writes for calls, notifications, transport events and
 * profiling, and how option letters and secret names change it. Tests that log through a
 * LogFixture call the log's methods directly, then compare the captured lines, so both wording and
 * order count. The RenderForLog tests skip the log and check the JSON form of values on its own.
 * Secret names are registered through free functions rather than on a log or its options, so these
 * tests use names of their own.
 */
#include "rpc/log.h"

#include <gtest/gtest.h>

#include "rpc/render.h"
#include "rpc/testing/fakes.h"

namespace rpc {
namespace {

using rpc_testing::CapturingLogOutput;

const base::NetAddr kPeer{"tcp", "10.0.0.1:443"};

struct LogFixture {
  std::shared_ptr<CapturingLogOutput> out = std::make_shared<CapturingLogOutput>();
  base::FakeClock clock;
  // The log keeps using the fixture's clock and output after this returns: advancing the clock
  // later changes profiler times. The fixture must therefore outlive the logs made from it.
  SimpleLog Log(std::shared_ptr<const LogOptions> opts) { return SimpleLog(kPeer, out, std::move(opts), clock); }
};

TEST(AddrToStringTest, Forms) {
  // A missing address becomes a dash, and an address with an empty host part is just the network
  // name, without the "://" separator.
  EXPECT_EQ(AddrToString(std::nullopt), "-");
  EXPECT_EQ(AddrToString(base::NetAddr{"pipe", ""}), "pipe");
  EXPECT_EQ(AddrToString(kPeer), "tcp://10.0.0.1:443");
}

TEST(SimpleLogTest, EventLinesWithEveryOptionOn) {
  LogFixture f;
  // Default-constructed options show everything, including the address, arguments and results,
  // unlike the letter-built options in the tests below.
  SimpleLog log = f.Log(std::make_shared<SimpleLogOptions>());
  const codec::Any::Array arg(std::vector<codec::Any>{1});
  log.ClientCall(7, "M", codec::ValueRef::Of(arg));
  // A notification has no sequence number to pass, so its line shows 0, while the cancel below
  // prints the -1 it is given. A missing error prints as null.
  log.ClientNotify("N", codec::ValueRef::Of(arg));
  log.ClientCancel(-1, "N", {});
  log.ServerReply(3, "S", base::NewError("bad"), codec::ValueRef::Of(arg));
  log.ServerNotifyComplete("N", {});
  log.ServerCancelCall(4, "S");
  EXPECT_EQ(f.out->Lines(), (std::vector<std::string>{
                                "D {tcp://10.0.0.1:443} call(7): method=M; err=null; arg=[1];",
                                "D {tcp://10.0.0.1:443} notify(0): method=N; err=null; arg=[1];",
                                "D {tcp://10.0.0.1:443} cancel(-1): method=N; err=null;",
                                "D {tcp://10.0.0.1:443} reply(3): method=S; err=bad; res=[1];",
                                "D {tcp://10.0.0.1:443} complete(0): method=N; err=null;",
                                "D {tcp://10.0.0.1:443} serve-cancel(4): method=S; err=null;",
                            }));
}

TEST(SimpleLogTest, StandardOptionsFromLetters) {
  LogFixture f;
  // The options builder gets the same output as the log, so a complaint about a letter would turn
  // up among the compared lines. Without "v" the lines carry no arg field at all.
  auto cs = NewStandardLogOptions("cs", *f.out);
  SimpleLog log = f.Log(cs);
  const codec::Any arg("secret-free");
  log.ClientCall(1, "M", codec::ValueRef::Of(arg));
  log.ServerCall(2, "M", {}, codec::ValueRef::Of(arg));
  // "A" takes the address away and turns nothing on, so the start and the client call leave no
  // line. Transport errors and unexpected replies are logged without needing a letter.
  auto quiet = NewStandardLogOptions("A", *f.out);
  SimpleLog no_address = f.Log(quiet);
  no_address.TransportStart();
  no_address.TransportError(base::NewError("reset"));
  no_address.ClientCall(1, "M", codec::ValueRef::Of(arg));  // no client trace
  no_address.UnexpectedReply(5);
  EXPECT_EQ(f.out->Lines(), (std::vector<std::string>{
                                "D {tcp://10.0.0.1:443} call(1): method=M; err=null;",
                                "D {tcp://10.0.0.1:443} serve(2): method=M; err=null;",
                                "E {tcp://10.0.0.1:443} Error in transport: reset",
                                "W Unexpected seqno 5 in incoming reply",
                            }));
}

TEST(SimpleLogTest, UnknownLettersAreReported) {
  CapturingLogOutput out;
  // Known letters still take effect beside unknown ones. The last character takes two bytes in
  // UTF-8 yet gives one warning, so the letters must be walked by character, not by byte.
  auto opts = NewStandardLogOptions("cxé", out);
  EXPECT_TRUE(opts->ClientTrace());
  EXPECT_FALSE(opts->ServerTrace());
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{"W Unknown logging flag: x", "W Unknown logging flag: é"}));
  // "A" works the other way round from the other letters: naming it switches ShowAddress off.
  auto all = NewStandardLogOptions("Acipsv", out);
  EXPECT_FALSE(all->ShowAddress());
  EXPECT_TRUE(all->ClientTrace() && all->TransportStart() && all->Profile() && all->ServerTrace() &&
              all->ShowArg() && all->ShowResult());
}

TEST(SimpleLogTest, TransportStartAndEnd) {
  LogFixture f;
  auto info = NewStandardLogOptions("i", *f.out);
  SimpleLog log = f.Log(info);
  log.TransportStart();
  // End of stream counts as a normal end: it is a debug line, written here because of "i" and left
  // out by the silent log below. Any change that treats it like the "reset" error above would
  // break both halves.
  log.TransportError(base::EndOfStream());
  SimpleLog silent = f.Log(NewStandardLogOptions("", *f.out));
  silent.TransportStart();
  silent.TransportError(base::EndOfStream());
  EXPECT_EQ(f.out->Lines(), (std::vector<std::string>{"D {tcp://10.0.0.1:443} New connection",
                                                      "D {tcp://10.0.0.1:443} EOF"}));
}

TEST(SimpleLogTest, ProfilerTruncatesToWholeMilliseconds) {
  LogFixture f;
  SimpleLog log = f.Log(NewStandardLogOptions("pA", *f.out));
  auto slow = log.StartProfiler("call x");
  // 1900 microseconds is 1.9 ms and is logged as 1ms; the 500 microseconds below give 0ms.
  // Rounding to nearest would give 2ms for the first.
  f.clock.Advance(base::kMicrosecond * 1900);
  slow->Stop();
  auto fast = log.StartProfiler("call y");
  f.clock.Advance(base::kMicrosecond * 500);
  fast->Stop();
  SimpleLog off = f.Log(NewStandardLogOptions("A", *f.out));
  // With profiling off, StartProfiler must still return an object that can be stopped, since
  // callers use the result without a check.
  off.StartProfiler("call z")->Stop();
  EXPECT_EQ(f.out->Lines(), (std::vector<std::string>{"P call x ran in 1ms", "P call y ran in 0ms"}));
}

TEST(SimpleLogTest, DataThatCannotBeRendered) {
  LogFixture f;
  SimpleLog log = f.Log(NewStandardLogOptions("cvA", *f.out));
  const double nan = std::nan("");
  // JSON has no NaN. The rendering error takes the place of the result, so the line is still
  // written and the call is still traceable.
  log.ClientReply(1, "M", {}, codec::ValueRef::Of(nan));
  // Stops the test here if the count is wrong, because the next line indexes the first element.
  ASSERT_EQ(f.out->Lines().size(), 1u);
  EXPECT_EQ(f.out->Lines()[0], "D reply(1): method=M; err=null; res={\"error\": \"json: unsupported value: NaN\"};");
}

TEST(SimpleLogTest, SecretResultsShowOnlyThePlaceholder) {
  RegisterSecretResults({"test.1.keys.open"});
  LogFixture f;
  SimpleLog log = f.Log(NewStandardLogOptions("csvA", *f.out));
  const base::Bytes key = base::Bytes::FromString("opened key");
  const double nan = std::nan("");  // not even tried: no rendering error shows either
  // The method name must match in full: "test.1.keys.opened" merely starts with the secret name,
  // and its result appears in base64. The argument of the secret method is printed too, as
  // registration covers results alone.
  log.ClientReply(1, "test.1.keys.open", {}, codec::ValueRef::Of(key));
  log.ServerReply(2, "test.1.keys.open", base::NewError("late"), codec::ValueRef::Of(nan));
  log.ClientReply(3, "test.1.keys.opened", {}, codec::ValueRef::Of(key));
  log.ClientCall(4, "test.1.keys.open", codec::ValueRef::Of(key));
  EXPECT_TRUE(IsSecretResult("test.1.keys.open"));
  EXPECT_FALSE(IsSecretResult("test.1.keys"));
  EXPECT_EQ(f.out->Lines(), (std::vector<std::string>{
                                "D reply(1): method=test.1.keys.open; err=null; res=\"[REDACTED]\";",
                                "D reply(2): method=test.1.keys.open; err=late; res=\"[REDACTED]\";",
                                "D reply(3): method=test.1.keys.opened; err=null; res=\"b3BlbmVkIGtleQ==\";",
                                "D call(4): method=test.1.keys.open; err=null; arg=\"b3BlbmVkIGtleQ==\";",
                            }));
}

// Redaction goes by the encoded field name: "sessionToken" is what gets registered below, not the
// member name session_token.
struct Login {
  std::string user;
  std::string session_token;
  base::Bytes content;
  TARN_CODEC_RECORD(Login, TARN_CODEC_FIELD(user, "user"), TARN_CODEC_FIELD(session_token, "sessionToken"),
                    TARN_CODEC_FIELD(content, "content"));
};

TEST(RenderForLogTest, SecretsAreRedactedWherever) {
  RegisterSecretFields({"sessionToken", "content"});
  std::array<Login, 1> args{Login{"alice", "tok-123", base::Bytes::FromString("file bytes")}};
  // The keys come out sorted, with content first although user is declared first, so the expected
  // text does not depend on declaration order.
  auto json = RenderForLog(codec::ValueRef::Of(args));
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(*json, R"([{"content":"[REDACTED]","sessionToken":"[REDACTED]","user":"alice"}])");

  // Redaction also reaches a map inside a map. The bytes under an unregistered key are shown in
  // base64, "hi" becoming "aGk=".
  const codec::Any nested(codec::Any::Map({{codec::Any("inner"), codec::Any(codec::Any::Map({{codec::Any("sessionToken"), codec::Any("x")}}))},
                                            {codec::Any("bytes"), codec::Any(base::Bytes::FromString("hi"))}}));
  EXPECT_EQ(*RenderForLog(codec::ValueRef::Of(nested)), R"({"bytes":"aGk=","inner":{"sessionToken":"[REDACTED]"}})");
}

TEST(RenderForLogTest, SimpleValues) {
  const codec::Any values(codec::Any::Array(std::vector<codec::Any>{
      codec::Any(), codec::Any(true), codec::Any(-3), codec::Any(1.5), codec::Any("q\"\n"),
      codec::Any(codec::Any::Array())}));
  // An empty array renders as null, not as [], the same as an empty value. Quotes and newlines
  // inside text are escaped, which keeps a log entry on one line.
  EXPECT_EQ(*RenderForLog(codec::ValueRef::Of(values)), "[null,true,-3,1.5,\"q\\\"\\n\",null]");
  EXPECT_EQ(*RenderForLog(codec::ValueRef{}), "null");
}

}  // namespace
}  // namespace rpc
