// The Windows socket: the pipe name made of the socket file setting.
#include "libob/socket/socket.h"

namespace libob {
namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\ruvizovur";
constexpr base::Duration kDialTimeout = base::kSecond;

bool IsSlash(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the UNC prefix "\\server\share", or 0.
size_t UNCVolumeLength(std::string_view path) {
  const size_t l = path.size();
  if (l < 5 || !IsSlash(path[0]) || !IsSlash(path[1]) || IsSlash(path[2]) || path[2] == '.') return 0;
  for (size_t n = 3; n < l - 1; ++n) {
    if (!IsSlash(path[n])) continue;
    ++n;
    if (IsSlash(path[n]) || path[n] == '.') return 0;
    while (n < l && !IsSlash(path[n])) ++n;
    return n;
  }
  return 0;
}

}  // namespace

std::string_view VolumeName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) return path.substr(0, 2);
  return path.substr(0, UNCVolumeLength(path));
}

std::string PipeNameForSocketFile(std::string_view socket_file) {
  socket_file.remove_prefix(VolumeName(socket_file).size());
  return std::string(kPipePrefix) + std::string(socket_file);
}

base::Result<std::shared_ptr<Socket>> NewSocket(GlobalContext& g) {
  TARN_ASSIGN_OR_RETURN(std::string socket_file, g.GetEnv().GetSocketBindFile());
  if (socket_file.empty()) return base::NewError("Empty SocketFile, can't make pipe");
  std::string pipe = PipeNameForSocketFile(socket_file);
  return std::shared_ptr<Socket>(std::make_shared<SocketInfo>(&g, pipe, std::vector<std::string>{pipe}));
}

base::Result<std::unique_ptr<npipe::PipeListener>> SocketInfo::BindToSocket() {
  G().GetLog()->Info("Binding to pipe:%s", bind_file_);
  return npipe::Listen(bind_file_);
}

base::Result<std::shared_ptr<base::Conn>> SocketInfo::DialSocket() {
  if (dial_files_.empty()) return base::NewError("no pipe to dial");
  base::Result<std::unique_ptr<npipe::PipeConn>> pipe = npipe::DialTimeout(dial_files_.front(), kDialTimeout);
  if (!pipe.ok()) return base::Wrap(pipe.error(), "cannot reach the local service at " + dial_files_.front());
  if (!pipe.has_value() || *pipe == nullptr) {
    return base::NewError("bad npipe result; nil npipe.PipeConn but no error");
  }
  return std::shared_ptr<base::Conn>(std::move(*pipe));
}

}  // namespace libob
