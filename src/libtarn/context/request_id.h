// Request IDs: a random ID per file-system call, carried as a log tag so that
// every line the call logs names it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "crypto/entropy/per_thread_source.h"
#include "crypto/entropy/source.h"
#include "logger/logger.h"

namespace libtarn {

// 16 random bytes in the URL-safe base64 alphabet without padding: 22
// characters of A-Z, a-z, 0-9, "-" and "_", kept in place so that a call
// that carries one allocates nothing for it.
struct RequestID {
  std::array<char, 22> chars{};
  std::string_view view() const { return {chars.data(), chars.size()}; }
};

// A new random ID. A failed read gives its error. The IDs only tell calls
// apart in the log: the default source is the fast one.
base::Result<RequestID> NewRandomRequestID(entropy::Source& source = entropy::PerThread());
// The same, as a string.
base::Result<std::string> MakeRandomRequestID(entropy::Source& source = entropy::PerThread());

// ctx with the RPC call's tags turned into log tags and, replayably, the log
// tag `tagKey` shown as `tagName` with a new request ID as its value. Without
// an ID (the random source failed; `log`, when given, says so) the tag is
// still set and shows nothing.
base::Context CtxWithRandomIDReplayable(const base::Context& ctx, const base::ContextKey<std::string>& tagKey,
                                        const std::string& tagName, const std::shared_ptr<logger::Logger>& log,
                                        entropy::Source& source = entropy::PerThread());

}  // namespace libtarn
