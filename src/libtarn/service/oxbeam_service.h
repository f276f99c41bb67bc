// OxbeamService: the client of the local service; its calls come with the
// service connection.
#pragma once

namespace libtarn {

class OxbeamService {
 public:
  virtual ~OxbeamService() = default;
  virtual void Shutdown() = 0;
};

}  // namespace libtarn
