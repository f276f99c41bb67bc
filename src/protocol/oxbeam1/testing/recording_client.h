// A GenericClient that sends nothing: it keeps every call and notification
// with its encoded argument array and answers with the error the test set.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "protocol/oxbeam1/testing/wire.h"
#include "rpc/protocol.h"

namespace oxbeam1::testing {

class RecordingClient : public rpc::GenericClient {
 public:
  struct Sent {
    std::string method;
    std::string kind;  // "call" or "notify"
    base::Bytes args;
  };

  base::Error fail;

  base::Error Call(const base::Context&, std::string_view method, codec::ValueRef arg, codec::TargetRef) override {
    Keep({std::string(method), "call", EncodeRef(arg)});
    return fail;
  }
  base::Error Notify(const base::Context&, std::string_view method, codec::ValueRef arg) override {
    Keep({std::string(method), "notify", EncodeRef(arg)});
    return fail;
  }

  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

 private:
  void Keep(Sent s) {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back(std::move(s));
  }

  std::mutex mu_;
  std::vector<Sent> sent_;
};

}  // namespace oxbeam1::testing
