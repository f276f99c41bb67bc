/*
 * Carries a flag down the call chain inside the context: children inherit it, and a context never
 * marked reads as false.
 */
#include "libtarn/journal/space_freeing_puts.h"

namespace libtarn {
namespace {

inline constexpr base::ContextKey<bool> kSpaceFreeingPutsKey{"spaceFreeingPuts"};

}  // namespace

base::Context withSpaceFreeingPuts(const base::Context& ctx) { return ctx.WithValue(kSpaceFreeingPutsKey, true); }

bool putsFreeSpace(const base::Context& ctx) {
  const bool* frees = ctx.Value(kSpaceFreeingPutsKey);
  return frees != nullptr && *frees;
}

}  // namespace libtarn
