// A GenericClient that records each call (method, kind, argument bytes) and
// answers with a canned result and error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/nullable.h"
#include "codec/codec.h"
#include "protocol/oxbeam1/testing/wire_reader.h"
#include "rpc/protocol.h"

namespace oxbeam1::wiretest {

class FakeClient : public rpc::GenericClient {
 public:
  struct Sent {
    std::string method;
    bool notify = false;
    base::Bytes arg;
    bool had_result_holder = false;
  };

  base::Error Call(const base::Context&, std::string_view method, codec::ValueRef arg,
                   codec::TargetRef result) override {
    sent.push_back({std::string(method), false, EncodeRef(arg), result.target != nullptr});
    if (result.target != nullptr && !reply.empty()) {
      codec::Decoder decoder(RpcHandle(), reply.span());
      if (base::Error err = decoder.DecodeRef(result)) return err;
    }
    return error;
  }
  base::Error Notify(const base::Context&, std::string_view method, codec::ValueRef arg) override {
    sent.push_back({std::string(method), true, EncodeRef(arg), false});
    return error;
  }

  std::vector<Sent> sent;
  base::Bytes reply;  // the encoded result element; empty for none
  base::Error error;  // what every call returns
};

}  // namespace oxbeam1::wiretest
