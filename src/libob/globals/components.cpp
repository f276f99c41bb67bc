#include "libob/globals/components.h"

namespace libob {

ComponentMakers& Makers() {
  static auto* makers = new ComponentMakers;
  return *makers;
}

}  // namespace libob
