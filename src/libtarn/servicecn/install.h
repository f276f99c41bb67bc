// Sets the service link factory's makers of the clients of the local service
// over its pipe.
#pragma once

namespace libtarn {

void InstallServiceClientMakers();

}  // namespace libtarn
