/*
 * Reads and construction stamp the context clock's time, and clean() measures idleness from that
 * stamp, so the key is dropped by a clean() call and not by the passing of time alone.
 */
#include "libob/login/timed_key.h"

#include "base/time_format.h"

namespace libob {

namespace {
constexpr base::Duration kPaperKeyIdle = base::kSecond * 3600;
}  // namespace

TimedGenericKey::TimedGenericKey(GlobalContext* g, std::shared_ptr<GenericKey> key, std::string which)
    : Contextified(g), key_(std::move(key)), which_(std::move(which)), atime_(G().Clock().Now()) {}

std::shared_ptr<GenericKey> TimedGenericKey::getKey() {
  atime_ = G().Clock().Now();
  return key_;
}

void TimedGenericKey::clean() {
  const base::Time now = G().Clock().Now();
  // The comparison is strict: at exactly 3600 seconds the key stays.
  if (key_ != nullptr && now.Sub(atime_) > kPaperKeyIdle) {
    G().GetLog()->Debug("Cleaned out key %q at %s", which_, base::FormatTime(now, base::kRFC3339Nano));
    key_.reset();
  }
}

}  // namespace libob
