// TimedGenericKey: an unlocked key that is forgotten once it has gone unused
// for more than an hour by the context's clock. Each read restarts the hour.
#pragma once

#include <memory>
#include <string>

#include "base/time.h"
#include "libob/globals/global_context.h"

namespace libob {

class GenericKey;

class TimedGenericKey : public Contextified {
 public:
  TimedGenericKey(GlobalContext* g, std::shared_ptr<GenericKey> key, std::string which);

  // The key, none once cleaned; the last use becomes now.
  std::shared_ptr<GenericKey> getKey();
  // Drops the key when more than an hour has passed since its last use.
  void clean();

 private:
  std::shared_ptr<GenericKey> key_;
  std::string which_;
  base::Time atime_;
};

}  // namespace libob
