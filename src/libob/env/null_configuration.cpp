#include "libob/env/null_configuration.h"

namespace libob {

base::Result<jsonw::Value> NullConfiguration::GetInterfaceAtPath(std::string_view) const {
  static const auto* null = new jsonw::Value();
  return *null;
}

}  // namespace libob
