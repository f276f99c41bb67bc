// Served tables: what reaches the implementation, holders that do not fit,
// results beside errors, real round trips through the RPC layer, and secrets
// kept out of their traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/event.h"
#include "base/testing/background.h"
#include "codec/base64.h"
#include "codec/codec.h"
#include "protocol/oxbeam1/crypto.h"
#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/metadata.h"
#include "protocol/oxbeam1/rpc_support.h"
#include "protocol/oxbeam1/testing/sample.h"
#include "protocol/oxbeam1/testing/secret_sample.h"
#include "protocol/oxbeam1/testing/wire_reader.h"
#include "rpc/client.h"
#include "rpc/errors.h"
#include "rpc/render.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"
#include "rpc/transport.h"

namespace oxbeam1 {
namespace {

using codec::Any;

using base::testing::kCtx;

// Bounds the wait, so a handler that is not reached fails the test after 30 seconds instead of
// hanging it.
bool WaitFor(const base::Event& event) { return event.WaitFor(base::kSecond * 30); }

// Records what each operation was handed; fails where asked.
class SampleImpl : public SampleInterface {
 public:
  base::Error Holder(const base::Context&, const HolderArg& arg) override {
    Log("holder " + std::to_string(arg.Quantity) + " " + arg.H.Status.Name);
    return {};
  }
  base::Result<int32_t> Nothing(const base::Context&) override {
    Log("nothing");
    return 42;
  }
  base::Result<std::string> One(const base::Context&, int32_t n) override {
    Log("one " + std::to_string(n));
    return std::string("n=") + std::to_string(n);
  }
  base::Error Quiet(const base::Context&, int32_t x) override {
    Log("quiet " + std::to_string(x));
    return x < 0 ? base::NewError("negative") : base::Error();
  }
  base::Result<base::List<SampleInner>> Renamed(const base::Context&, int32_t q) override {
    Log("renamed " + std::to_string(q));
    return base::List<SampleInner>{SampleInner{.Note = "r"}};
  }
  // Text picks the outcome: "both" returns a result and an error together, "error" returns just
  // the error, and other texts put the key's length into Zed, so a key of 3 bytes gives 3.
  base::Result<SampleHolder> Two(const base::Context&, const TwoArg& arg) override {
    Log("two " + arg.Text);
    if (arg.Text == "both") return {SampleHolder{.Zed = 5}, base::NewError("both failed")};
    if (arg.Text == "error") return base::NewError("only failed");
    return SampleHolder{.Zed = static_cast<int32_t>(arg.Key.size())};
  }
  // The call is logged before the event is set, so a test woken by ticked already finds it in
  // Calls(). The event is set before the error is chosen, so a failing notification wakes the test
  // as well.
  base::Error Tick(const base::Context&, const std::string& note) override {
    Log("tick " + note);
    ticked.Set();
    return note == "fail" ? base::NewError("tick failed") : base::Error();
  }
  base::Error Bare(const base::Context&) override {
    Log("bare");
    bared.Set();
    return {};
  }

  // Hands out a copy made under the lock, so a test can look at the calls while served ones may
  // still be appending.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // Notifications bring no reply to wait for, so these events tell a test that the handler has
  // run.
  base::Event ticked, bared;

 private:
  void Log(std::string call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Lets a test run a method's handler directly, without a transport, and then ask impl what
// arrived. The order of the members matters: protocol is built from impl and must be declared
// after it.
struct Served {
  std::shared_ptr<SampleImpl> impl = std::make_shared<SampleImpl>();
  rpc::Protocol protocol = SampleProtocol(impl);

  const rpc::ServeHandlerDescription& Method(const std::string& name) { return protocol.Methods.at(name); }
  // The holder of `method` after the RPC layer read `args` into it.
  template <typename Args>
  rpc::Holder Read(const std::string& method, const Args& args) {
    // Encodes the arguments and decodes them into a holder from the method's own MakeArg, so it is
    // filled through the codec and not by assignment. Args is a free type, which lets tests read
    // in an empty array, a nil or several records.
    rpc::Holder holder = Method(method).MakeArg();
    base::Bytes bytes = wiretest::Encode(args);
    codec::Decoder decoder(wiretest::RpcHandle(), bytes.span());
    EXPECT_FALSE(decoder.DecodeRef(holder.target()));
    return holder;
  }
  template <typename Arg>
  rpc::Holder HolderWith(const std::string& method, Arg arg) {
    // Arguments travel as an array, so the single record is wrapped in a list before it is
    // encoded.
    return Read(method, base::List<Arg>{std::move(arg)});
  }
};

TEST(Dispatch, TableNamesAndKinds) {
  Served s;
  EXPECT_EQ(s.protocol.Name, "oxbeam.1.sample");
  struct Row {
    std::string name;
    rpc::MethodType kind;
  };
  const Row rows[] = {{"nothing", rpc::KindCall}, {"one", rpc::KindCall},   {"two", rpc::KindCall},
                      {"quiet", rpc::KindCall},   {"holder", rpc::KindCall}, {"renamed", rpc::KindCall},
                      {"tick", rpc::KindNotify},  {"bare", rpc::KindNotify}};
  // The size check rules out methods missing from the rows, and the loop then checks the kind of
  // each row; neither would pin the table alone.
  ASSERT_EQ(s.protocol.Methods.size(), std::size(rows));
  for (const Row& row : rows) EXPECT_EQ(s.Method(row.name).MethodType, row.kind) << row.name;
}

TEST(Dispatch, MakeArgGivesAFreshOneRecordArray) {
  Served s;
  rpc::Holder a = s.Method("two").MakeArg();
  rpc::Holder b = s.Method("two").MakeArg();
  // Comparing the encodings shows that a fresh holder already contains one default record, not an
  // empty array.
  EXPECT_EQ(wiretest::Hex(wiretest::EncodeRef(a.value()).span()), wiretest::Hex(wiretest::Encode(
      base::List<TwoArg>{TwoArg{}}).span()));
  EXPECT_NE(a.value().value, b.value().value);  // never shared between requests
  // The @ArgName record of "renamed" is what its holder reads.
  rpc::Holder odd = s.HolderWith("renamed", OddArg{.Q = 3});
  EXPECT_EQ(s.Method("renamed").Handler(kCtx, odd)->Get<base::List<SampleInner>>()->size(), 1u);
  EXPECT_EQ(s.impl->Calls(), std::vector<std::string>{"renamed 3"});
}

// An argument record with one field is unpacked, so One gets the number 7 itself; TwoArg has two
// fields and is passed whole.
TEST(Dispatch, ImplementationGetsTheRecordItsOnlyFieldOrNothing) {
  Served s;
  rpc::Holder one = s.HolderWith("one", OneArg{.N = 7});
  auto r1 = s.Method("one").Handler(kCtx, one);
  ASSERT_TRUE(r1.ok());
  EXPECT_EQ(r1->Text(), "n=7");

  rpc::Holder two = s.HolderWith("two", TwoArg{.Text = "t", .Key = base::Bytes{1, 2, 3}});
  auto r2 = s.Method("two").Handler(kCtx, two);
  ASSERT_TRUE(r2.ok());
  ASSERT_NE(r2->Get<SampleHolder>(), nullptr);
  // Zed is the key's length, so 3 shows that the key's three bytes came through the holder.
  EXPECT_EQ(r2->Get<SampleHolder>()->Zed, 3);

  // A method without fields never looks at the holder.
  rpc::Holder foreign = s.HolderWith("two", TwoArg{});
  auto r3 = s.Method("nothing").Handler(kCtx, foreign);
  EXPECT_EQ(r3->AsInt(), 42);
  rpc::Holder empty;
  EXPECT_TRUE(s.Method("bare").Handler(kCtx, empty).ok());

  rpc::Holder quiet = s.HolderWith("quiet", QuietArg{.X = 1});
  auto r4 = s.Method("quiet").Handler(kCtx, quiet);
  ASSERT_TRUE(r4.ok());
  EXPECT_TRUE(r4->is_nil());  // no result
  // The order and the count show that each handler run above reached the implementation once.
  EXPECT_EQ(s.impl->Calls(), (std::vector<std::string>{"one 7", "two t", "nothing", "bare", "quiet 1"}));
}

TEST(Dispatch, ForeignOrEmptyHolderNeverReachesTheImplementation) {
  Served s;
  rpc::Holder foreign = s.HolderWith("two", TwoArg{});
  auto r = s.Method("one").Handler(kCtx, foreign);
  EXPECT_TRUE(base::isType<rpc::TypeError>(r.error()));
  // The message names both argument types as arrays, with brackets before the record's codec name.
  // The names are taken from the codec here, so renaming a record does not break the test.
  const std::string expected = "[]" + codec::OpsOf<OneArg>()->name();
  const std::string actual = "[]" + codec::OpsOf<TwoArg>()->name();
  EXPECT_EQ(r.error().Message(), "Invalid type for arguments. Expected: " + expected + ", actual: " + actual);

  rpc::Holder nothing;
  EXPECT_TRUE(base::isType<rpc::TypeError>(s.Method("tick").Handler(kCtx, nothing).error()));
  // A list of the right record type is refused all the same, because its holder was not made by
  // MakeArg.
  rpc::Holder list = rpc::Holder::Of<base::List<OneArg>>();  // not this package's holder
  EXPECT_TRUE(base::isType<rpc::TypeError>(s.Method("one").Handler(kCtx, list).error()));

  // An empty array and a nil in place of the array: no record to hand over.
  rpc::Holder empty = s.Read("quiet", base::List<QuietArg>::Empty());
  // Decoding an empty array removes the default record that MakeArg had put in, so the type fits
  // but there is no first element. The message therefore names the method and not two types.
  EXPECT_EQ(s.Method("quiet").Handler(kCtx, empty).error().Message(),
            "Invalid type for arguments. Expected: one argument for oxbeam.1.sample.quiet, actual: none");
  rpc::Holder nil = s.Read("quiet", base::List<QuietArg>());
  EXPECT_TRUE(s.Method("quiet").Handler(kCtx, nil).error());

  // Extra records after the first are read and dropped.
  rpc::Holder extra = s.Read("quiet", base::List<QuietArg>{QuietArg{.X = 5}, QuietArg{.X = 6}});
  // Looked at before the last handler runs, so the empty list covers the refusals above.
  EXPECT_TRUE(s.impl->Calls().empty());
  EXPECT_TRUE(s.Method("quiet").Handler(kCtx, extra).ok());
  EXPECT_EQ(s.impl->Calls(), std::vector<std::string>{"quiet 5"});
}

TEST(Dispatch, ResultAndErrorTogether) {
  Served s;
  rpc::Holder both = s.HolderWith("two", TwoArg{.Text = "both"});
  auto r = s.Method("two").Handler(kCtx, both);
  EXPECT_EQ(r.error().Message(), "both failed");
  // A value and an error are not exclusive in a result: has_value() is true here although error()
  // is set, so code that sees an error may still find a value.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Get<SampleHolder>()->Zed, 5);

  // Only an error: the zero result goes beside it.
  rpc::Holder error = s.HolderWith("two", TwoArg{.Text = "error"});
  auto e = s.Method("two").Handler(kCtx, error);
  EXPECT_EQ(e.error().Message(), "only failed");
  ASSERT_TRUE(e.has_value());
  // The implementation returned no value, and the handler supplies a default SampleHolder, so the
  // result type is the same as on success.
  EXPECT_EQ(*e->Get<SampleHolder>(), SampleHolder{});
}

TEST(Dispatch, SecretsAreRedacted) {
  Served s;  // making the table registers the package's secret fields
  base::List<TwoArg> args{TwoArg{.Text = "visible", .Key = base::Bytes{0xde, 0xad}}};
  auto json = rpc::RenderForLog(codec::ValueRef::Of(args));
  ASSERT_TRUE(json.ok()) << json.error().Message();
  // The visible text proves that the record was rendered; otherwise an empty output would pass the
  // search for the key as well.
  EXPECT_NE(json->find("visible"), std::string::npos) << *json;
  EXPECT_NE(json->find(rpc::kRedacted), std::string::npos) << *json;
  // The bytes de ad are 3q0= in base64; leaving out the padding sign lets the search match
  // unpadded output too.
  EXPECT_EQ(json->find("3q0"), std::string::npos) << *json;  // base64 of the key
  // Formatting with %v has to hide the field as well, not just the renderer used for logs.
  EXPECT_EQ(base::Format("%v", SampleHolder{.Secret = base::Bytes{1}}).find("Secret:[REDACTED]") != std::string::npos,
            true);
}

// Both ends of a socket pair: a generated client on one, the served table on the other.
struct Link {
  // Both transports write to this one log, so a count over it covers the two ends together.
  // Members are destroyed in reverse order, which takes the server down before the transport it
  // was built on.
  std::shared_ptr<rpc_testing::CapturingLogOutput> log = std::make_shared<rpc_testing::CapturingLogOutput>();
  std::shared_ptr<rpc::Transporter> client_side, server_side;
  std::unique_ptr<rpc::Server> server;

  // Traces with `opts` (every option when null).
  explicit Link(rpc::Protocol protocol, std::shared_ptr<const rpc::LogOptions> opts = nullptr) {
    auto pair = std::move(rpc::SocketPair()).value();
    client_side = rpc::NewTransport(std::move(pair.first), rpc_testing::CapturingLogFactory(log, opts));
    server_side = rpc::NewTransport(std::move(pair.second), rpc_testing::CapturingLogFactory(log, opts));
    server = std::make_unique<rpc::Server>(server_side);
    // The table is registered before the server runs, so the first request already finds its
    // method.
    EXPECT_FALSE(server->Register(std::move(protocol)));
    server->Run();
  }
  // Makes a new client over the same transport, which lets several generated clients share one
  // link.
  std::shared_ptr<rpc::Client> Client() { return std::make_shared<rpc::Client>(client_side); }
};

// Calls go through the generated client, the socket pair and the served table, so arguments and
// results are encoded and decoded for real. The handlers run through the server here and not by
// hand as in the tests above.
TEST(Dispatch, RoundTripThroughTheRpcLayer) {
  Served s;
  Link link(s.protocol);
  SampleClient client(link.Client());

  auto nothing = client.Nothing(kCtx);
  ASSERT_TRUE(nothing.ok()) << nothing.error().Message();
  EXPECT_EQ(*nothing, 42);
  EXPECT_EQ(client.One(kCtx, 9).value(), "n=9");
  EXPECT_EQ(client.Two(kCtx, {.Text = "x", .Key = base::Bytes{1, 2}})->Zed, 2);
  EXPECT_FALSE(client.Quiet(kCtx, 3));
  EXPECT_FALSE(client.Holder(kCtx, {.H = {.Status = {.Name = "st"}}, .Quantity = 4}));
  EXPECT_EQ(client.Renamed(kCtx, 5).value(), (base::List<SampleInner>{SampleInner{.Note = "r"}}));

  auto both = client.Two(kCtx, {.Text = "both"});
  EXPECT_TRUE(both.error());
  EXPECT_EQ(both->Zed, 5);  // the result travels beside the error

  EXPECT_FALSE(client.Tick(kCtx, "hello"));
  // A notification can return before its handler has run, so the test waits before it reads
  // Calls(). Waiting for tick before sending bare also fixes the order of the two in the expected
  // list.
  ASSERT_TRUE(WaitFor(s.impl->ticked));
  EXPECT_FALSE(client.Bare(kCtx));
  ASSERT_TRUE(WaitFor(s.impl->bared));
  EXPECT_EQ(s.impl->Calls(), (std::vector<std::string>{"nothing", "one 9", "two x", "quiet 3", "holder 4 st",
                                                       "renamed 5", "two both", "tick hello", "bare"}));
  // Both ends trace the argument array with the secret redacted.
  const std::string traced = R"(method=oxbeam.1.sample.two; err=null; arg=[{"key":"[REDACTED]","text":"x"}];)";
  // This is the third call on the link, after Nothing and One, so counted from zero its number is
  // 2. The later call with the text "both" has other arguments and does not add to the count.
  EXPECT_EQ(link.log->Count("call(2): " + traced), 1);
  EXPECT_EQ(link.log->Count("serve(2): " + traced), 1);
}

// Answers secrets; "shown" answers the same bytes, its result not marked secret.
class SecretSampleImpl : public SecretSampleInterface {
 public:
  explicit SecretSampleImpl(Bytes32 secret) : secret_(secret) {}
  base::Result<base::Bytes> KeyHalf(const base::Context&, const base::Bytes&) override { return Bytes(); }
  base::Result<base::Bytes> Shown(const base::Context&) override { return Bytes(); }
  base::Result<Bytes32> Unboxed(const base::Context&) override { return secret_; }

 private:
  // The same secret as a byte string, so one set of spellings finds it whether a method answers
  // with an array or with bytes.
  base::Bytes Bytes() const { return base::Bytes(secret_.data(), secret_.size()); }
  Bytes32 secret_;
};

// A served protocol of one method that answers `result` to any argument,
// written by hand as a peer that serves what this package only calls would be.
template <typename Arg, typename R>
rpc::Protocol Answering(std::string protocol, std::string method, R result) {
  rpc::Protocol p;
  p.Name = std::move(protocol);
  // The handler captures result by value, because it runs long after this function has returned.
  // It ignores its holder, but MakeArg must still match Arg for the request to be decoded.
  p.Methods[method] = {
      .MakeArg = [] { return internal::MakeArgHolder<Arg>(); },
      .Handler = [result](const base::Context&, rpc::Holder&) -> base::Result<Any> { return Any::Of(result); }};
  return p;
}

// Every way a trace could spell `secret`: its bytes, hex of either case, and
// standard or URL-safe base64 at each alignment within longer bytes (the
// groups that hold only the secret's bytes).
std::vector<std::string> Spellings(std::span<const uint8_t> secret) {
  std::vector<std::string> out = {std::string(secret.begin(), secret.end()), HexEncode(secret)};
  // The last entry at this point is the hex text, not the raw bytes, and it is what gets turned
  // into upper case.
  std::string upper = out.back();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  out.push_back(upper);
  // Base64 turns three bytes into four characters, so the text for the same bytes depends on their
  // offset modulo 3. Zero, one or two bytes in front produce the three possible alignments.
  for (size_t lead = 0; lead < 3; ++lead) {
    std::vector<uint8_t> shifted(lead, 0);
    shifted.insert(shifted.end(), secret.begin(), secret.end());
    const std::string encoded = codec::Base64Encode(shifted);
    // The first and last groups are cut, as they can mix in neighbouring bytes or padding: 32
    // bytes behind a lead of 1 make 33, or 44 characters, of which 36 stay. The secret needs at
    // least seven bytes, which leave 4 of 12 characters; with six and no lead the spelling would
    // be empty and match every line.
    std::string inner = encoded.substr(4, encoded.size() - 8);
    out.push_back(inner);
    // The URL-safe alphabet differs from the standard one in these two characters; a text with
    // neither is simply listed twice.
    std::replace(inner.begin(), inner.end(), '+', '-');
    std::replace(inner.begin(), inner.end(), '/', '_');
    out.push_back(inner);
  }
  return out;
}

// The lines that hold the secret in any spelling.
std::vector<std::string> Leaks(const std::vector<std::string>& lines, std::span<const uint8_t> secret) {
  const std::vector<std::string> spellings = Spellings(secret);
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    for (const std::string& spelling : spellings) {
      if (line.find(spelling) != std::string::npos) {
        out.push_back(line);
        // One match is enough, so a line with several spellings is listed once and the size of the
        // result is a number of lines.
        break;
      }
    }
  }
  return out;
}

TEST(Dispatch, SecretResultsNeverReachATrace) {
  Bytes32 secret;
  // The factor 37 is odd, so the products differ modulo 256 and no byte value repeats: the first
  // three are 9d, b8 and d7. A varied secret is unlikely to turn up in a trace by chance.
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(0x9d ^ (i * 37));
  const base::Bytes half(secret.data(), secret.size());
  // Receives complaints about the option letters passed below; that it stays empty is checked near
  // the end.
  rpc_testing::CapturingLogOutput unused;
  Link link(SecretSampleProtocol(std::make_shared<SecretSampleImpl>(secret)),
            rpc::NewStandardLogOptions("Acipsv", unused));
  // Two more tables of one method join the same server, so the three clients below can share the
  // link.
  ASSERT_FALSE(link.server->Register(Answering<UnboxBytes32Arg>("oxbeam.1.crypto", "unboxBytes32", secret)));
  ASSERT_FALSE(link.server->Register(Answering<GetKeyArg>("oxbeam.1.metadata", "getKey", half)));
  CryptoClient crypto(link.Client());
  MetadataClient metadata(link.Client());
  SecretSampleClient sample(link.Client());

  EXPECT_EQ(crypto.UnboxBytes32(kCtx, {.SessionID = 1, .Reason = "why"}).value(), secret);
  EXPECT_EQ(metadata.GetKey(kCtx, {.KeyHalfID = base::Bytes{1}, .DeviceKID = "d"}).value(), half);
  EXPECT_EQ(sample.Unboxed(kCtx).value(), secret);
  EXPECT_EQ(sample.KeyHalf(kCtx, base::Bytes{2}).value(), half);
  for (std::string method : {"oxbeam.1.crypto.unboxBytes32", "oxbeam.1.metadata.getKey",
                             "oxbeam.1.secretSample.unboxed", "oxbeam.1.secretSample.keyHalf"}) {
    // The redacted lines are counted because a trace that was not written at all would hide the
    // secret too. Two are results, one per end, and the total of four adds the request as seen by
    // both ends.
    EXPECT_EQ(link.log->Count("method=" + method + "; err=null; res=\"[REDACTED]\";"), 2) << "both ends: " << method;
    EXPECT_EQ(link.log->Count("method=" + method + ";"), 4) << "call, serve and two replies: " << method;
  }
  EXPECT_EQ(unused.Lines(), std::vector<std::string>{}) << "every letter is known";
  EXPECT_EQ(Leaks(link.log->Lines(), secret), std::vector<std::string>{});

  // The same bytes as a result not marked secret show, on both ends.
  EXPECT_EQ(sample.Shown(kCtx).value(), half);
  // A control for the check above: Leaks does find these bytes once they are traced, so its
  // earlier empty answer means something.
  EXPECT_EQ(Leaks(link.log->Lines(), secret).size(), 2u);
}

// Build by hand what the raw peer exchanges: a message is an array, and an argument record is a
// map from field name to value.
Any::Array Message(std::initializer_list<Any> elements) { return Any::Array(std::vector<Any>(elements)); }
Any::Map Record(std::initializer_list<std::pair<const Any, Any>> entries) { return Any::Map(entries); }

// Puts a served table at one end and a plain message reader and writer at the other. Tests can
// then send arrays that a generated client would not produce and compare the reply element by
// element. The server is declared after its transport, so it is destroyed first.
struct RawLink {
  std::shared_ptr<rpc_testing::CapturingLogOutput> log = std::make_shared<rpc_testing::CapturingLogOutput>();
  std::shared_ptr<rpc::Transporter> server_side;
  std::unique_ptr<rpc::Server> server;
  std::unique_ptr<rpc_testing::RawPeer> peer;

  explicit RawLink(rpc::Protocol protocol) {
    auto pair = std::move(rpc::SocketPair()).value();
    server_side = rpc::NewTransport(std::move(pair.second), rpc_testing::CapturingLogFactory(log));
    server = std::make_unique<rpc::Server>(server_side);
    EXPECT_FALSE(server->Register(std::move(protocol)));
    server->Run();
    peer = std::make_unique<rpc_testing::RawPeer>(std::move(pair.first));
  }
};

TEST(Dispatch, FailingNotificationSendsNoResponseAndIsLogged) {
  Served s;
  RawLink link(s.protocol);
  // A notification is type 2 with a method and arguments, and has no number. The call below is
  // type 0 with the number 1, and its reply is type 1 with the same number, the error and the
  // result.
  ASSERT_FALSE(link.peer->WriteMessage(Message({2, "oxbeam.1.sample.tick", Message({Record({{"note", "fail"}})})})));
  ASSERT_TRUE(WaitFor(s.impl->ticked));
  // Sent so that there is a reply to read: had the failing notification been answered, that answer
  // would come out first, since the test already waited for its handler.
  ASSERT_FALSE(link.peer->WriteMessage(Message({0, 1, "oxbeam.1.sample.nothing", Message({Record({})})})));
  auto reply = link.peer->ReadMessage();
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  EXPECT_EQ(*reply, Message({1, 1, nullptr, 42}));  // the first message back answers the call
  // Waits for the line, since the reply to the later call does not prove that the failure has been
  // logged yet.
  EXPECT_TRUE(link.log->WaitForCount("tick failed", 1));
}

TEST(Dispatch, EmptyArgumentArrayGetsAnErrorReply) {
  Served s;
  RawLink link(s.protocol);
  // The argument array is present but has no record in it, and the call is numbered 3 so that the
  // reply can be matched.
  ASSERT_FALSE(link.peer->WriteMessage(Message({0, 3, "oxbeam.1.sample.one", Message({})})));
  auto reply = link.peer->ReadMessage();
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  ASSERT_EQ(reply->size(), 4u);
  EXPECT_EQ((*reply)[1], Any(3));
  // Index 2 of a reply is the error; it must name the method, which shows that the refusal comes
  // from the argument check.
  EXPECT_NE(base::Format("%v", (*reply)[2]).find("oxbeam.1.sample.one"), std::string::npos);  // an error
  EXPECT_TRUE(s.impl->Calls().empty());
}

class RecordingUpdates : public MetadataUpdateInterface {
 public:
  base::Error FolderNeedsRekey(const base::Context&, const FolderNeedsRekeyArg& arg) override {
    return Note("folderNeedsRekey " + arg.FolderID + " " + std::to_string(arg.Revision));
  }
  // FoldersNeedRekeyArg has one field, so the list arrives unpacked. The note reads the first
  // request, so at least one is required.
  base::Error FoldersNeedRekey(const base::Context&, const base::List<RekeyRequest>& requests) override {
    return Note("foldersNeedRekey " + requests.at(0).FolderID + " " + std::to_string(requests.size()));
  }
  base::Error MetadataUpdate(const base::Context&, const MetadataUpdateArg& arg) override {
    return Note("metadataUpdate " + arg.FolderID + " " + std::to_string(arg.Revision));
  }
  // Has no lock, which requires that a test makes one call at a time and reads the list after the
  // last reply.
  std::vector<std::string> calls;

 private:
  base::Error Note(std::string call) {
    calls.push_back(std::move(call));
    // The size is taken after the append, so the third call fails whichever method it is, and it
    // is still recorded.
    return calls.size() == 3 ? base::NewError("third fails") : base::Error();
  }
};

TEST(Dispatch, MetadataUpdateRoundTrip) {
  auto impl = std::make_shared<RecordingUpdates>();
  Link link(MetadataUpdateProtocol(impl));
  auto client = link.Client();
  // No generated client is used here: the method is given by its full name and the argument array
  // is a list of one record built by hand.
  base::List<MetadataUpdateArg> update{MetadataUpdateArg{.FolderID = "f1", .Revision = 7}};
  EXPECT_FALSE(client->Call(kCtx, "oxbeam.1.metadataUpdate.metadataUpdate", codec::ValueRef::Of(update), {}));
  base::List<FolderNeedsRekeyArg> rekey{FolderNeedsRekeyArg{.FolderID = "f2", .Revision = 8}};
  EXPECT_FALSE(client->Call(kCtx, "oxbeam.1.metadataUpdate.folderNeedsRekey", codec::ValueRef::Of(rekey), {}));
  base::List<FoldersNeedRekeyArg> many{
      FoldersNeedRekeyArg{.Requests = {RekeyRequest{.FolderID = "f3"}, RekeyRequest{.FolderID = "f4"}}}};
  // Two requests travel in one argument record, so this is a single call with a list of size 2. It
  // is the third on this implementation, and the failure has to come back to the caller.
  EXPECT_TRUE(client->Call(kCtx, "oxbeam.1.metadataUpdate.foldersNeedRekey", codec::ValueRef::Of(many), {}));
  EXPECT_EQ(impl->calls, (std::vector<std::string>{"metadataUpdate f1 7", "folderNeedsRekey f2 8",
                                                   "foldersNeedRekey f3 2"}));
}

}  // namespace
}  // namespace oxbeam1
