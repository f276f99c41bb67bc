// TestBlockServer: an in-process block server for the remote client's
// tests, serving "oxbeam.1.block" over a real loopback TLS socket. Every
// connection authenticates against the devices it was told of; the blocks
// and their references live in an in-memory block server. Reads find the
// block through any live reference its creator holds, since a read names
// no reference.
//
// Knobs let a test refuse tokens, fail a method, cut a downgrade short and
// see what was called and sent. Test support only.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libtarn/bserver/block_server.h"
#include "libtarn/remote/testing/call_log.h"
#include "libtarn/remote/testing/served.h"
#include "libtarn/remote/testing/test_identity.h"
#include "protocol/oxbeam1/block.h"
#include "rpc/testing/servers.h"
#include "tarncodec/codec.h"

namespace libtarn::testing {

class TestBlockServer {
 public:
  TestBlockServer(std::shared_ptr<blockServerLocal> backing, std::shared_ptr<tarncodec::Codec> codec);
  ~TestBlockServer();

  std::string address() const;
  KnownDevices& devices() { return devices_; }
  blockServerLocal& backing() { return *backing_; }
  CallLog& log() { return log_; }

  void setAuthError(base::Error err);
  // The next downgrade calls complete at most `complete` references each and
  // then answer `err` (none: plain success with the references left out).
  struct DowngradeFault {
    int complete = 0;
    base::Error err;
  };
  void queueDowngradeFault(DowngradeFault fault);
  // The reference lists that downgrade calls carried, in order.
  std::vector<std::vector<oxbeam1::BlockReference>> downgradesSent();
  // Successful authentications so far.
  int authentications();
  void closeConnections() { tls_.CloseConnections(); }

 private:
  struct conn;
  void serve(base::Conn& c);
  rpc::Protocol protocol(std::shared_ptr<conn> c);
  base::Result<oxbeam1::DowngradeReferenceRes> downgrade(const base::Context& ctx, const std::string& folder,
                                                         const std::vector<oxbeam1::BlockReference>& refs,
                                                         bool archive);

  const std::shared_ptr<blockServerLocal> backing_;
  const std::shared_ptr<tarncodec::Codec> codec_;
  KnownDevices devices_;
  CallLog log_;
  const std::shared_ptr<CallsInFlight> calls_ = std::make_shared<CallsInFlight>();

  std::mutex mu_;
  base::Error authError_;
  int authentications_ = 0;
  std::vector<DowngradeFault> faults_;
  std::vector<std::vector<oxbeam1::BlockReference>> sent_;

  rpc_testing::TlsServer tls_;
};

}  // namespace libtarn::testing
