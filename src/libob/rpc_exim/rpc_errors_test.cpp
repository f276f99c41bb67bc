/*
 * Checks the error hooks both on their own and across a real socket pair. FailingProtocol serves
 * one method that answers with a chosen error, and Pair puts a server using a given wrap function
 * at one end and a client using ErrorUnwrapper at the other. The first test sends errors through
 * that round trip and checks the types that arrive; the others look at the nil slot and at slots
 * that hold no Status.
 */
#include "libob/rpc_exim/rpc_errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libob/errors/gpg_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/rpc_exim/testing/recording_status_log.h"
#include "protocol/oxbeam1/common.h"
#include "rpc/client.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"

namespace libob {
namespace {

using rpc_testing::AddArg;
using rpc_testing::AddArgs;

// "test.1.errors.fail" answers with the error of its argument's `A` from
// `errors`, and the result 7.
rpc::Protocol FailingProtocol(std::vector<base::Error> errors) {
  rpc::Protocol p;
  p.Name = "test.1.errors";
  p.Methods["fail"] = {
      [] { return rpc::Holder::Of<AddArgs>(); },
      [errors](const base::Context&, rpc::Holder& arg) -> base::Result<codec::Any> {
        const size_t i = static_cast<size_t>((*arg.As<AddArgs>())[0].A);
        // The handler returns a result and an error together, so a test can see that neither
        // pushes out the other on the wire.
        return base::Result<codec::Any>(codec::Any(7), errors.at(i));
      },
      rpc::KindCall};
  return p;
}

// A server with `wrap` on one end of a socket pair, a client with the library's
// unwrapper on the other.
struct Pair {
  std::shared_ptr<rpc::Transporter> server_side;
  std::unique_ptr<rpc::Server> server;
  std::unique_ptr<rpc::Client> client;

  Pair(std::vector<base::Error> errors, rpc::WrapErrorFunc wrap) {
    auto sockets = std::move(rpc::SocketPair()).value();
    server_side = rpc::NewTransport(std::move(sockets.second), rpc_testing::QuietLogFactory());
    server = std::make_unique<rpc::Server>(server_side, std::move(wrap));
    // Registered before Run, so the method is known by the time the first call can arrive.
    EXPECT_FALSE(server->Register(FailingProtocol(std::move(errors))));
    server->Run();
    client = std::make_unique<rpc::Client>(
        rpc::NewTransport(std::move(sockets.first), rpc_testing::QuietLogFactory()),
        std::make_shared<ErrorUnwrapper>());
  }

  // Calls "fail" for error number `i`; the error and the result.
  std::pair<base::Error, int64_t> Call(int i) {
    // The number travels in `A` and picks the error by its place in the list given to the
    // constructor: Call(3) gets the fourth.
    AddArgs args{AddArg{i, 0}};
    int64_t result = 0;
    base::Error err = client->Call(base::Context::Background(), "test.1.errors.fail",
                                   codec::ValueRef::Of(args), codec::TargetRef::Of(result));
    return {err, result};
  }
};

TEST(RPCErrorsTest, ErrorsCrossARealConnectionTyped) {
  testing::ScopedStatusLog log;
  // The calls below go by index, so a new error belongs at the end.
  const std::vector<base::Error> errors = {
      base::Error(),
      LoginRequiredError("to sign"),
      base::NewError("disk full"),
      base::EndOfStream(),
      NoMatchingGPGKeysError({"aa", "bb"}, true),
  };
  Pair pair(errors, WrapError);

  auto [none, result] = pair.Call(0);
  EXPECT_FALSE(none) << none.Message();
  EXPECT_EQ(result, 7);

  auto [login, login_result] = pair.Call(1);
  // The cast succeeds only if the client rebuilt the concrete type; a generic error with the same
  // text would fail here.
  const auto* login_err = dynamic_cast<const LoginRequiredError*>(login.get());
  ASSERT_NE(login_err, nullptr) << login.Message();
  EXPECT_EQ(login_err->Context, "to sign");
  EXPECT_EQ(login_result, 7) << "the result comes with the error";

  base::Error plain = pair.Call(2).first;
  EXPECT_TRUE(base::isType<base::TextError>(plain));
  EXPECT_EQ(plain.Message(), "disk full");

  EXPECT_TRUE(pair.Call(3).first == base::EndOfStream());

  base::Error gpg = pair.Call(4).first;
  const auto* gpg_err = dynamic_cast<const NoMatchingGPGKeysError*>(gpg.get());
  ASSERT_NE(gpg_err, nullptr) << gpg.Message();
  EXPECT_EQ(gpg_err->Fingerprints, (std::vector<std::string>{"aa", "bb"}));
  EXPECT_TRUE(gpg_err->HasActiveDevice);
}

TEST(RPCErrorsTest, NoErrorLeavesTheSlotEmpty) {
  EXPECT_TRUE(WrapError(base::Error()).is_nil());
  codec::Any wrapped = WrapError(LoginRequiredError("x"));
  ASSERT_EQ(wrapped.kind(), codec::Any::Kind::kTyped);
}

TEST(RPCErrorsTest, ASlotThatIsNotAStatus) {
  ErrorUnwrapper unwrapper;
  rpc::Holder made = unwrapper.MakeArg();
  ASSERT_NE(made.As<oxbeam1::Status>(), nullptr);
  // An untouched Status stands for success: it yields neither an application nor a dispatch error.
  EXPECT_EQ(*made.As<oxbeam1::Status>(), oxbeam1::Status());
  rpc::ErrorUnwrapper::Unwrapped ok = unwrapper.UnwrapError(made);
  EXPECT_FALSE(ok.application);
  EXPECT_FALSE(ok.dispatch);

  // A string holder stands for a slot of the wrong type; the failure must land in `dispatch` and
  // leave `application` empty.
  rpc::Holder text = rpc::Holder::Of<std::string>();
  rpc::ErrorUnwrapper::Unwrapped bad = unwrapper.UnwrapError(text);
  EXPECT_FALSE(bad.application);
  EXPECT_EQ(bad.dispatch.Message(), "Error converting status to oxbeam1.Status object");

  // A peer whose error slot holds a text: the call fails rather than passing
  // for success.
  Pair pair({base::NewError("x")},
            [](const base::Error& err) { return codec::Any(err.Message()); });
  EXPECT_TRUE(pair.Call(0).first);
}

}  // namespace
}  // namespace libob
