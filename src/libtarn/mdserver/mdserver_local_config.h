// mdServerLocalConfig: what a local metadata server is built from, and the
// adapter over the component registry that start-up hands both local
// servers. A configuration is shared by the server and its copies' owners;
// it only hands out components, it owns none of the registry's.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/data/data_types.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "tarncodec/codec.h"

namespace libtarn {

class Config;

class mdServerLocalConfig {
 public:
  virtual ~mdServerLocalConfig() = default;
  virtual std::shared_ptr<base::Clock> Clock() const = 0;
  virtual std::shared_ptr<tarncodec::Codec> Codec() const = 0;
  virtual std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const = 0;
  // The highest version stored records may have when they are read.
  virtual MetadataVer MetadataVersion() const = 0;
  virtual std::shared_ptr<const CryptoCommon> cryptoPure() const = 0;
  virtual std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const = 0;
  virtual std::shared_ptr<TeamMembershipChecker> teamMembershipChecker() const = 0;
};

// The registry's own components; the session and team checks are its VEVUV.
// The registry must outlive the adapter.
class mdServerLocalConfigAdapter : public mdServerLocalConfig {
 public:
  explicit mdServerLocalConfigAdapter(const Config& config) : config_(config) {}

  std::shared_ptr<base::Clock> Clock() const override;
  std::shared_ptr<tarncodec::Codec> Codec() const override;
  std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const override;
  MetadataVer MetadataVersion() const override;
  std::shared_ptr<const CryptoCommon> cryptoPure() const override;
  std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const override;
  std::shared_ptr<TeamMembershipChecker> teamMembershipChecker() const override;

 private:
  const Config& config_;
};

}  // namespace libtarn
