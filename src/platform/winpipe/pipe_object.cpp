#include "platform/winpipe/pipe_object.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/winpipe/paths.h"

namespace winpipe {

bool PeerIsSameUser(int fd) {
  ucred cred = {};
  socklen_t size = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == geteuid();
}

namespace {

// A client that connected and closed before it was accepted.
bool PeerLeft(int fd) {
  pollfd p = {fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP)) == 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

ErrorNumber PipeObject::Listen(const std::string& folder, bool same_user_only,
                               std::shared_ptr<PipeObject>* instance) {
  std::shared_ptr<PipeObject> pipe(new PipeObject);
  pipe->folder_ = folder;
  pipe->same_user_only_ = same_user_only;
  std::lock_guard lock(pipe->mu_);
  if (ErrorNumber err = pipe->Bind()) return err;
  *instance = std::move(pipe);
  return kErrorSuccess;
}

std::shared_ptr<PipeObject> PipeObject::Connected(int fd) {
  std::shared_ptr<PipeObject> pipe(new PipeObject);
  pipe->stream_fd_ = fd;
  return pipe;
}

PipeObject::~PipeObject() {
  StopListening();
  if (int fd = stream_fd_.load(); fd >= 0) close(fd);
  if (!folder_.empty()) ReleasePipe(folder_);
}

// A new listening socket under a fresh instance name. Holds mu_.
ErrorNumber PipeObject::Bind() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return FromErrno(errno);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string path = NewSocketPath(folder_, 'i');
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0) {
    ErrorNumber err = FromErrno(errno);
    close(fd);
    unlink(path.c_str());
    return err;
  }
  listen_fd_ = fd;
  listen_path_ = std::move(path);
  return kErrorSuccess;
}

// Holds mu_, or runs when nothing else refers to the object.
void PipeObject::StopListening() {
  if (listen_fd_ < 0) return;
  close(listen_fd_);
  unlink(listen_path_.c_str());
  listen_fd_ = -1;
}

int PipeObject::listen_fd() {
  std::lock_guard lock(mu_);
  return listen_fd_;
}

void PipeObject::OnClose() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // New clients no longer find the instance; the socket itself closes once
  // the operations under way on it have ended.
  if (listen_fd_ >= 0) unlink(listen_path_.c_str());
  if (int fd = stream_fd_.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
}

PipeObject::Accept PipeObject::TryAccept(bool at_once, ErrorNumber* err) {
  std::lock_guard lock(mu_);
  *err = kErrorSuccess;
  if (stream_fd_.load() >= 0) {
    *err = kErrorPipeConnected;
    return Accept::kDone;
  }
  if (closed_ || listen_fd_ < 0) {
    *err = kErrorInvalidHandle;
    return Accept::kDone;
  }
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return Accept::kWaiting;
    *err = FromErrno(errno);
    return Accept::kDone;
  }
  if (same_user_only_ && !PeerIsSameUser(fd)) {
    // Refused as a DACL would refuse it; the instance waits on under a new name,
    // since the refused client took the old one.
    close(fd);
    StopListening();
    if ((*err = Bind()) != kErrorSuccess) return Accept::kDone;
    return Accept::kWaiting;
  }
  StopListening();
  if (PeerLeft(fd)) {
    close(fd);
    *err = kErrorNoData;
    return Accept::kDone;
  }
  stream_fd_ = fd;
  if (at_once) *err = kErrorPipeConnected;
  return Accept::kDone;
}

ErrorNumber PipeObject::Disconnect() {
  std::lock_guard lock(mu_);
  if (folder_.empty()) return kErrorInvalidHandle;
  if (int fd = stream_fd_.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
  if (listen_fd_ >= 0) unlink(listen_path_.c_str());
  return kErrorSuccess;
}

}  // namespace winpipe
