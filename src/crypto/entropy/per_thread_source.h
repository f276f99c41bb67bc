// A fast source for random IDs that must not repeat but need no secrecy (log
// tags, request IDs): each thread draws from its own generator, seeded once
// from the system's source, so that an ID costs no system call. Keys, nonces
// and anything else an attacker must not guess come from System().
#pragma once

#include "crypto/entropy/source.h"

namespace entropy {

// Safe to use from every thread; never ends. A thread's first read fails with
// the system source's error when seeding fails, and tries again next time.
Source& PerThread();

}  // namespace entropy
