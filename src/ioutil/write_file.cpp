#include "ioutil/write_file.h"

#include "base/format.h"
#include "ioutil/replace_file.h"

namespace ioutil {

base::Error WriteFile(std::string_view path, std::span<const uint8_t> data, uint32_t perm) {
  base::Error err = ReplaceFile(path, data, perm);
  if (err) return base::Wrap(err, base::Format("failed to write file %q", path));
  return {};
}

base::Error WriteSerializedFile(std::string_view path, std::span<const uint8_t> data, uint32_t perm) {
  return ReplaceFile(path, data, perm);
}

}  // namespace ioutil
