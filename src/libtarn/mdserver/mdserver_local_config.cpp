/*
 * Forwards each request to the component registry at the time of the call and keeps no component
 * itself, so a local server gets whatever the registry currently hands out.
 */
#include "libtarn/mdserver/mdserver_local_config.h"

#include "libtarn/config/config.h"

namespace libtarn {

std::shared_ptr<base::Clock> mdServerLocalConfigAdapter::Clock() const { return config_.Clock(); }
std::shared_ptr<tarncodec::Codec> mdServerLocalConfigAdapter::Codec() const { return config_.Codec(); }
std::shared_ptr<logger::Logger> mdServerLocalConfigAdapter::MakeLogger(const std::string& module) const {
  return config_.MakeLogger(module);
}
MetadataVer mdServerLocalConfigAdapter::MetadataVersion() const { return config_.MetadataVersion(); }
std::shared_ptr<const CryptoCommon> mdServerLocalConfigAdapter::cryptoPure() const { return config_.cryptoPure(); }
// Returned as the narrower interface, so the caller sees only the session part of it.
std::shared_ptr<CurrentSessionGetter> mdServerLocalConfigAdapter::currentSessionGetter() const {
  return config_.VEVUV();
}
std::shared_ptr<TeamMembershipChecker> mdServerLocalConfigAdapter::teamMembershipChecker() const {
  return config_.VEVUV();
}

}  // namespace libtarn
