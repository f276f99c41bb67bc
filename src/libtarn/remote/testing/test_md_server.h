// TestMDServer: an in-process metadata server for the remote client's tests,
// serving "oxbeam.1.metadata" over a real loopback TLS socket. Every
// connection authenticates against the devices it was told of and then works
// on its own copy of an in-memory server (which keeps the revisions, handles,
// bundles and truncate locks); key halves it keeps itself. It calls the
// client back over the same connection for updates and rekey requests.
//
// Knobs let a test refuse tokens, fail or hold a method, and see what was
// called. Test support only: it checks what the client relies on, no more.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/remote/testing/call_log.h"
#include "libtarn/remote/testing/served.h"
#include "libtarn/remote/testing/test_identity.h"
#include "protocol/oxbeam1/metadata.h"
#include "rpc/testing/servers.h"

namespace libtarn::testing {

class TestMDServer {
 public:
  // A view of `backing` for an authenticated device.
  using ConfigFor = std::function<std::shared_ptr<const mdServerLocalConfig>(const SessionInfo& session)>;

  TestMDServer(std::shared_ptr<mdServerLocal> backing, ConfigFor configFor, std::shared_ptr<base::Clock> clock,
               std::shared_ptr<tarncodec::Codec> codec);
  ~TestMDServer();

  // "localhost:<port>".
  std::string address() const;
  KnownDevices& devices() { return devices_; }
  mdServerLocal& backing() { return *backing_; }

  // Seconds the server asks authenticated clients to ping at.
  void setPingInterval(int seconds);
  // Refuses every token with `err` (none: accept again).
  void setAuthError(base::Error err);
  // Runs inside every ping2 before it answers (for example to move a fake clock).
  void onPing(std::function<void()> hook);
  // Rewrites every getKeyBundles answer before it is sent (none: as stored).
  void onKeyBundles(std::function<void(oxbeam1::KeyBundleResponse&)> hook);
  // Folders answered to getFoldersForRekey, through folderNeedsRekey calls.
  void setFoldersToRekey(std::vector<tlf::ID> ids);

  // The methods received ("getMetadata"), and failures to answer them with.
  CallLog& log() { return log_; }
  // Successful authentications so far.
  int authentications();

  // Calls `method` of "oxbeam.1.metadataUpdate" on the newest connection.
  base::Error callClient(const std::string& method, codec::ValueRef arg);
  // Closes every connection now; the server keeps accepting.
  void closeConnections() { tls_.CloseConnections(); }

 private:
  struct conn;
  void serve(base::Conn& c);
  rpc::Protocol protocol(std::shared_ptr<conn> c);

  const std::shared_ptr<mdServerLocal> backing_;
  const ConfigFor configFor_;
  const std::shared_ptr<base::Clock> clock_;
  const std::shared_ptr<tarncodec::Codec> codec_;
  KnownDevices devices_;

  CallLog log_;
  const std::shared_ptr<CallsInFlight> calls_ = std::make_shared<CallsInFlight>();
  std::mutex mu_;
  std::function<void()> onPing_;
  std::function<void(oxbeam1::KeyBundleResponse&)> onKeyBundles_;
  base::Error authError_;
  int pingInterval_ = 10;
  int authentications_ = 0;
  std::vector<tlf::ID> rekeyFolders_;
  std::vector<std::weak_ptr<conn>> conns_;
  // Key halves by user, device key and server-half ID.
  std::map<std::string, base::Bytes> keys_;

  rpc_testing::TlsServer tls_;
};

}  // namespace libtarn::testing
