/*
 * Checks the wire format of RPC frames in both directions. The first tests encode one-element
 * messages with encodeFrame and compare the length prefix and the body with what the codec writes
 * by itself. The PacketizerTest cases write bytes into one end of a socket pair and take messages
 * or errors from Packetizer::NextFrame at the other, in the order the bytes were sent. Replies
 * find their result holder through the call table that the fixture shares with its packetizer, so
 * a test registers a call before it sends the answer to it.
 */
#include "rpc/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/rpc_tags.h"
#include "rpc/errors.h"
#include "rpc/messages.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"

namespace rpc {
namespace {

using codec::Any;

// The message array alone, with no length prefix. A base::Error converts to true when it holds a
// failure, hence EXPECT_FALSE for success here and below.
std::vector<uint8_t> Body(const Any& message) {
  base::Bytes out;
  codec::Encoder encoder(RpcHandle(), &out);
  EXPECT_FALSE(encoder.Encode(message));
  return std::vector<uint8_t>(out.begin(), out.end());
}

Any Array(std::initializer_list<Any> elements) { return Any(Any::Array(std::vector<Any>(elements))); }

TEST(EncodeFrameTest, LengthPrefixForms) {
  struct Case {
    // The text's header takes 1 byte up to length 31, 2 up to 255 and 3 after that. So 124 gives 1
    // + 2 + 124 = 127, the last length that fits in a single prefix byte, and 296 gives 1 + 3 +
    // 296 = 300 = 0x012c, written after the 16-bit marker 0xcd.
    size_t text_length;  // a one-element array holding a text of this length
    std::vector<uint8_t> prefix;
  };
  // Bodies of 127, 128 and 300 bytes: 0x91, the text's header, the text.
  const Case cases[] = {{124, {0x7f}}, {125, {0xcc, 0x80}}, {296, {0xcd, 0x01, 0x2c}}, {10, {0x0c}}};
  for (const Case& c : cases) {
    const std::string text(c.text_length, 'x');
    const codec::ValueRef element = codec::ValueRef::Of(text);
    base::Result<base::Bytes> frame = encodeFrame(std::span(&element, 1));
    ASSERT_TRUE(frame.ok());
    ASSERT_GT(frame->size(), c.prefix.size());
    EXPECT_EQ(std::vector<uint8_t>(frame->begin(), frame->begin() + c.prefix.size()), c.prefix) << c.text_length;
    // 0x91 is the array header for one element, so the body starts right behind the prefix with no
    // gap.
    EXPECT_EQ((*frame)[c.prefix.size()], 0x91);
    EXPECT_EQ(frame->size() - c.prefix.size(), Body(Array({Any(text)})).size());
  }
}

// The prefix is the codec's own shortest form of the body's length, on both
// sides of each form's edge.
TEST(EncodeFrameTest, PrefixIsTheCodecsFormOfTheLength) {
  for (size_t around : {size_t{0x80}, size_t{0x100}, size_t{0x10000}}) {
    // The body is longer than n by its array header and the header of the bytes, so the loop
    // starts below the edge. Around 0x100, n = 252 makes a body of 1 + 2 + 252 = 255 and n = 253
    // one of 256; around 0x10000, n = 65531 makes 65535 and the next n crosses over.
    for (size_t n = around - 6; n <= around + 2; ++n) {
      const std::array<base::Bytes, 1> message{base::Bytes(n, 0x5a)};
      const codec::ValueRef element = codec::ValueRef::Of(message[0]);
      base::Result<base::Bytes> frame = encodeFrame(std::span(&element, 1));
      ASSERT_TRUE(frame.ok());
      base::Bytes body, prefix;
      ASSERT_FALSE(codec::Encoder(RpcHandle(), &body).Encode(message));
      // The cast gives the length as an unsigned integer, the kind of number a frame's prefix is.
      ASSERT_FALSE(codec::Encoder(RpcHandle(), &prefix).Encode(static_cast<uint64_t>(body.size())));
      base::Bytes expected = prefix;
      expected.Append(body.span());
      EXPECT_EQ(*frame, expected) << "body of " << body.size() << " bytes";
    }
  }
}

// Raw bytes in at one end of a socket pair, messages out of a packetizer at the other.
class PacketizerTest : public ::testing::Test {
 protected:
  PacketizerTest() : protocols_(nullptr) {
    auto pair = std::move(SocketPair()).value();
    writer_ = std::move(pair.first);
    reader_ = std::move(pair.second);
    // EXPECT rather than ASSERT, because ASSERT returns from its function with a value, which a
    // constructor cannot do.
    EXPECT_FALSE(protocols_.RegisterProtocol(rpc_testing::ArithProtocol(std::make_shared<rpc_testing::ArithState>())));
    // The limit is 65536 bytes, the number that FramingErrors expects in its message.
    packetizer_ = std::make_unique<Packetizer>(*reader_, protocols_, calls_, 1 << 16);
  }

  // ASSERT leaves this helper alone, not the test that called it: after a failed write the test
  // goes on to its next line.
  void Send(std::vector<uint8_t> bytes) { ASSERT_TRUE(writer_->Write(bytes).ok()); }
  // A frame with a one-byte prefix.
  void SendFrame(const std::vector<uint8_t>& body) {
    // One byte holds a length up to 127. A longer body would make this byte read as the start of
    // another MessagePack form, so bodies sent this way must stay short.
    std::vector<uint8_t> frame = {static_cast<uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    Send(frame);
  }
  void SendMessage(const Any& message) { SendFrame(Body(message)); }
  // Takes exactly one frame and drops its message, so each call must be paired with one send.
  std::string NextError() {
    auto [message, err] = packetizer_->NextFrame();
    return err.Message();
  }

  // Members are destroyed in reverse order, so the packetizer goes first, before the connection
  // and the tables it works with.
  std::unique_ptr<SocketConn> writer_;
  std::unique_ptr<SocketConn> reader_;
  ProtocolTable protocols_;
  CallTable calls_;
  std::unique_ptr<Packetizer> packetizer_;
};

// One connection serves all the cases: each refused body must be taken off the stream whole, or
// its rest would be read as the next prefix. The four-byte 0xdc body shows this, since the -1
// after it is still read correctly.
TEST_F(PacketizerTest, FramingErrors) {
  Send({0x00});
  EXPECT_EQ(NextError(), "packetizer error: invalid frame size: 0");
  SendFrame({0x90});
  EXPECT_EQ(NextError(), "packetizer error: wrong message structure prefix (144)");
  SendFrame({0x80});
  EXPECT_EQ(NextError(), "packetizer error: wrong message structure prefix (128)");
  // 0xdc starts a valid MessagePack array with a 16-bit count, yet it is refused: the message must
  // start with the one-byte array header.
  SendFrame({0xdc, 0x00, 0x01, 0x00});
  EXPECT_EQ(NextError(), "packetizer error: wrong message structure prefix (220)");
  // 0xd0 marks a signed 8-bit integer, so 0xff is -1. Signed prefixes are decoded and then checked
  // for range.
  Send({0xd0, 0xff});
  EXPECT_EQ(NextError(), "packetizer error: invalid frame size: -1");
  // This case comes last, as the body it declares is never sent.
  Send({0xce, 0x7f, 0xff, 0xff, 0xff});
  EXPECT_EQ(NextError(), "packetizer error: frame size 2147483647 exceeds the limit of 65536")
      << "refused before anything is allocated";
}

// The error text shows how far decoding got. The type is -1 until the first element is decoded,
// and the method stays empty until its name has been read. Every case uses the same packetizer, so
// each also shows that a bad message leaves the next frame readable.
TEST_F(PacketizerTest, MessageDecodingErrors) {
  SendMessage(Array({4, 1, 2}));
  EXPECT_EQ(NextError(), "RPC error. type: 4, method: , length: 3, error: invalid RPC type");
  SendMessage(Array({"x", 1, 2}));
  // rfind with position 0 matches at the start alone, which makes it a prefix test. The codec's
  // own wording after the prefix is left open.
  EXPECT_EQ(NextError().rfind("RPC error. type: -1, method: , length: 3, error: error decoding message field at "
                              "position 0, error: ", 0),
            0u);
  SendMessage(Array({0, 1, "test.1.arith.add"}));
  EXPECT_EQ(NextError(), "RPC error. type: 0, method: , length: 3, error: wrong message length");
  SendMessage(Array({1, 1, nullptr}));
  EXPECT_EQ(NextError(), "RPC error. type: 1, method: , length: 3, error: wrong message length");
  SendMessage(Array({2, "test.1.arith.note"}));
  EXPECT_EQ(NextError(), "RPC error. type: 2, method: , length: 2, error: wrong message length");
  SendMessage(Array({3, 1}));
  EXPECT_EQ(NextError(), "RPC error. type: 3, method: , length: 2, error: wrong message length");
  SendMessage(Array({0, "one", "test.1.arith.add", Array({})}));
  EXPECT_EQ(NextError().rfind("RPC error. type: 0, method: , length: 4, error: error decoding message field at "
                              "position 1, error: ", 0),
            0u);
  // By now the name is decoded and the method found, so the error names it. Position 3 is the
  // argument, counted from 0.
  SendMessage(Array({0, 1, "test.1.arith.add", "not the argument"}));
  EXPECT_EQ(NextError().rfind("RPC error. type: 0, method: test.1.arith.add, length: 4, error: error decoding "
                              "message field at position 3, error: ", 0),
            0u);
  // A response carries type, number, error and result but no method name. The call table would
  // supply one, and it has no call 77.
  SendMessage(Array({1, 77, nullptr, nullptr}));
  EXPECT_EQ(NextError(), "RPC error. type: 1, method: , length: 4, error: Call not found for sequence number 77");
}

TEST_F(PacketizerTest, LongerPrefixFormsAndExtraElements) {
  std::vector<uint8_t> body = Body(Array({0, 5, "test.1.arith.add", Array({Any::Map()}), Any::Map(), "extra"}));
  // 0xd2 marks a signed 32-bit integer in big-endian order, so the size goes into the last of four
  // bytes. The reader takes this form although encodeFrame would write the same length in one
  // byte.
  std::vector<uint8_t> frame = {0xd2, 0, 0, 0, static_cast<uint8_t>(body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  Send(frame);
  auto [message, err] = packetizer_->NextFrame();
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->Type(), KindCall);
  EXPECT_EQ(message->SeqNo(), 5);
  EXPECT_EQ(message->Name(), "test.1.arith.add");
}

TEST_F(PacketizerTest, CallsAndNotificationsWithAndWithoutTags) {
  SendMessage(Array({0, 1, "test.1.arith.add", Array({Any::Map({{Any("a"), Any(2)}})})}));
  auto [call, err] = packetizer_->NextFrame();
  ASSERT_FALSE(err) << err.Message();
  // The cast is unchecked; it relies on the frame having type 0, a call.
  auto& request = static_cast<RpcCallMessage&>(*call);
  EXPECT_FALSE(base::RpcTagsFromContext(request.context()).has_value());
  EXPECT_EQ((*request.arg().As<rpc_testing::AddArgs>())[0].A, 2);

  // Tags are an optional fifth element, after the argument.
  SendMessage(Array({0, 2, "test.1.arith.add", Array({}), Any::Map({{Any("t"), Any("v")}, {Any("n"), Any(3)}})}));
  auto [tagged, err2] = packetizer_->NextFrame();
  ASSERT_FALSE(err2) << err2.Message();
  auto tags = base::RpcTagsFromContext(static_cast<RpcCallMessage&>(*tagged).context());
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(*tags, (base::CtxRpcTags{{"n", "3"}, {"t", "v"}})) << "values other than text become text";

  SendMessage(Array({2, "test.1.arith.note", Array({})}));
  auto [note, err3] = packetizer_->NextFrame();
  ASSERT_FALSE(err3) << err3.Message();
  EXPECT_EQ(note->Type(), KindNotify);
  // A notification has no number on the wire, and -1 stands for that.
  EXPECT_EQ(note->SeqNo(), -1);

  SendMessage(Array({3, 9, "test.1.arith.hold"}));
  auto [cancel, err4] = packetizer_->NextFrame();
  ASSERT_FALSE(err4);
  EXPECT_EQ(cancel->Type(), KindCancel);
  EXPECT_EQ(cancel->SeqNo(), 9);
  EXPECT_EQ(cancel->Name(), "test.1.arith.hold");
}

// Here NextFrame returns both a message and an error. The returned error is wrapped with type,
// method and length, while the message's Err() keeps the bare cause, whose type can be tested.
TEST_F(PacketizerTest, UnknownProtocolsAndMethodsComeWithTheMessage) {
  // The argument is not even read: it would not decode.
  SendMessage(Array({0, 1, "other.1.p.m", "unreadable"}));
  auto [message, err] = packetizer_->NextFrame();
  ASSERT_TRUE(message);
  EXPECT_EQ(err.Message(), "RPC error. type: 0, method: other.1.p.m, length: 4, error: protocol not found: other.1.p");
  EXPECT_TRUE(base::isType<ProtocolNotFoundError>(message->Err()));

  SendMessage(Array({2, "test.1.arith.none", "unreadable"}));
  auto [note, err2] = packetizer_->NextFrame();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->Err().Message(), "method 'none' not found in protocol 'test.1.arith'");

  // The name is split at its last dot: "other.1.p.m" gives protocol "other.1.p". Without a dot the
  // protocol part is empty, so nothing follows the colon.
  SendMessage(Array({0, 1, "nodot", Array({})}));
  auto [bare, err3] = packetizer_->NextFrame();
  EXPECT_EQ(bare->Err().Message(), "protocol not found: ");
}

TEST_F(PacketizerTest, Responses) {
  int64_t result = 0;
  // The reply is decoded straight into `result`, which must therefore live until the frame has
  // been read.
  auto with_result = calls_.NewCall("test.1.arith.add", codec::TargetRef::Of(result), nullptr);
  auto without = calls_.NewCall("test.1.arith.add", {}, nullptr);
  auto failing = calls_.NewCall("test.1.arith.add", {}, nullptr);

  SendMessage(Array({1, with_result->seqno(), "", 42}));
  auto [first, err] = packetizer_->NextFrame();
  ASSERT_FALSE(err) << err.Message();
  auto& response = static_cast<RpcResponseMessage&>(*first);
  EXPECT_FALSE(response.app_error()) << "an empty text is success";
  EXPECT_EQ(response.SeqNo(), with_result->seqno());
  EXPECT_EQ(result, 42);

  // Without a result holder the result element is not read, whatever it is.
  SendFrame({0x94, 0x01, static_cast<uint8_t>(without->seqno()), 0xc0, 0xc1});
  // 0xc1 is a byte that MessagePack never uses, so decoding the result would have failed. The
  // number was sent as a single byte, which works while it is below 128.
  auto [second, err2] = packetizer_->NextFrame();
  EXPECT_FALSE(err2) << err2.Message();

  SendMessage(Array({1, failing->seqno(), "no such thing", nullptr}));
  auto [third, err3] = packetizer_->NextFrame();
  // An error sent by the other side is a proper reply: NextFrame succeeds and the text arrives in
  // app_error().
  ASSERT_FALSE(err3);
  EXPECT_EQ(static_cast<RpcResponseMessage&>(*third).app_error().Message(), "no such thing");
}

// Frames that arrive together are decoded where they lie; frames longer than
// the reader's buffer or than the first room for a long frame, and frames
// that trickle in, are gathered as they arrive. All decode alike.
TEST_F(PacketizerTest, FramesDecodeHoweverTheyArrive) {
  // The fixture's packetizer would refuse the frames above 65536 bytes. It reads nothing in this
  // test, so it takes no bytes away from this one.
  Packetizer packetizer(*reader_, protocols_, calls_, size_t{1} << 20);
  // Short frames also follow long ones, so anything left over from a long frame would show up in
  // them.
  const size_t lengths[] = {10, 3000, 5000, 70000, 300000, 20, 140000};
  // 0 sends the whole stream in one write. Pieces of 997 bytes cut prefixes and bodies at changing
  // places.
  for (size_t piece : {size_t{0}, size_t{997}}) {
    // Sized once at the start, so that the strings the calls decode into never move.
    std::vector<std::string> texts(std::size(lengths));
    std::vector<std::shared_ptr<PendingCall>> calls;
    base::Bytes stream;
    for (size_t i = 0; i < std::size(lengths); ++i) {
      calls.push_back(calls_.NewCall("test.1.arith.hold", codec::TargetRef::Of(texts[i]), nullptr));
      const int32_t kind = KindResponse, seqno = calls.back()->seqno();
      const Any no_error;
      const std::string text(lengths[i], static_cast<char>('a' + i));
      const codec::ValueRef refs[] = {codec::ValueRef::Of(kind), codec::ValueRef::Of(seqno),
                                      codec::ValueRef::Of(no_error), codec::ValueRef::Of(text)};
      // The temporary result lives to the end of this statement, long enough for its span to be
      // copied.
      stream.Append(encodeFrame(refs)->span());
    }
    // The stream is over 500000 bytes, more than a socket may hold. Writing on this thread could
    // block for good, as nothing would be reading.
    std::thread sender([&] {
      const size_t step = piece == 0 ? stream.size() : piece;
      for (size_t at = 0; at < stream.size(); at += step) {
        ASSERT_TRUE(writer_->Write(stream.span().subspan(at, std::min(step, stream.size() - at))).ok());
      }
    });
    for (size_t i = 0; i < std::size(lengths); ++i) {
      auto [message, err] = packetizer.NextFrame();
      ASSERT_FALSE(err) << err.Message();
      // Each frame has its own letter, so a result delivered to the wrong call is noticed even
      // where lengths agree.
      EXPECT_EQ(texts[i], std::string(lengths[i], static_cast<char>('a' + i))) << "frame " << i << ", pieces of " << piece;
    }
    sender.join();
  }
}

TEST_F(PacketizerTest, ShortFramesAndClosedConnections) {
  // Declares 5 bytes and sends 2.
  Send({0x05, 0x93, 0x00});
  ASSERT_FALSE(writer_->Close());
  EXPECT_EQ(NextError(), "EOF") << "a body cut short gives the reader's error";
  EXPECT_EQ(NextError(), "EOF");
}

TEST_F(PacketizerTest, UndecodablePrefixIsNotEndOfStream) {
  // A valid one-letter text where a length belongs. The connection is still open, so "EOF" would
  // wrongly report an orderly end.
  Send({0xa1, 'x'});
  std::string err = NextError();
  EXPECT_NE(err, "EOF");
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace rpc
