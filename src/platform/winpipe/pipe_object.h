// One end of a pipe: a server instance (listening until a client takes it,
// then connected) or a client end.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/winpipe/objects.h"

namespace winpipe {

class PipeObject : public Object {
 public:
  // A server instance of the pipe in `folder`, listening for one client; the
  // caller holds the pipe (AcquirePipe) and hands that hold over, also when
  // the call fails.
  static ErrorNumber Listen(const std::string& folder, bool same_user_only,
                            std::shared_ptr<PipeObject>* instance);
  // A client end over a connected socket.
  static std::shared_ptr<PipeObject> Connected(int fd);
  ~PipeObject() override;

  void OnClose() override;

  // The connected socket, or -1.
  int stream_fd() const { return stream_fd_.load(); }
  int listen_fd();

  enum class Accept { kWaiting, kDone };
  // Takes a waiting client, if any; kDone with the outcome in `err`. A client
  // found at once, before the operation went pending, is kErrorPipeConnected.
  Accept TryAccept(bool at_once, ErrorNumber* err);
  ErrorNumber Disconnect();

 private:
  PipeObject() = default;
  ErrorNumber Bind();
  void StopListening();

  std::mutex mu_;
  std::string folder_;  // empty for a client end
  bool same_user_only_ = true;
  int listen_fd_ = -1;
  std::string listen_path_;
  std::atomic<int> stream_fd_{-1};
  bool closed_ = false;
};

// True when the socket's peer runs as this process's user.
bool PeerIsSameUser(int fd);

}  // namespace winpipe
