// KeyBundleCache: the cache of folder key bundles the registry holds; its
// calls come with the key bundles.
#pragma once

namespace libtarn {

class KeyBundleCache {
 public:
  virtual ~KeyBundleCache() = default;
};

}  // namespace libtarn
