// Favorites: the user's favorite folders, kept by the local service. Every
// read and change goes through one background task so the service sees them
// in order. Any task may call it.
#pragma once

#include <compare>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tlf/type.h"

namespace libtarn {

// One favorite folder: its canonical name and type. A map key.
struct Favorite {
  std::string Name;
  tlf::Type Type = tlf::Type::Unknown;

  friend auto operator<=>(const Favorite&, const Favorite&) = default;
};

// A favorite to add; `created` says the folder was just made, so the service
// is told even when it is already a favorite.
struct favToAdd : Favorite {
  bool created = false;

  friend auto operator<=>(const favToAdd&, const favToAdd&) = default;
};

class Favorites {
 public:
  virtual ~Favorites() = default;

  virtual base::Result<std::vector<Favorite>> Get(const base::Context& ctx) = 0;
  // Asks for a refresh from the service; never waits.
  virtual void RefreshCache(const base::Context& ctx) = 0;
  // Returns once the favorite was added or was already known.
  virtual base::Error Add(const base::Context& ctx, const favToAdd& fav) = 0;
  // Queues the add; never waits.
  virtual void AddAsync(const base::Context& ctx, const favToAdd& fav) = 0;
  virtual base::Error Delete(const base::Context& ctx, const Favorite& fav) = 0;
  virtual base::Error Shutdown() = 0;
};

}  // namespace libtarn
