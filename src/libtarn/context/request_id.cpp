/*
 * Turns 16 random bytes into a 22-character request ID and attaches it to a context so that it
 * survives replay. The ID is drawn once, before the change is built, so a replay shows the same ID
 * rather than a new one. A failed random read is an error from the two generators, while the
 * context function goes on without an ID.
 */
#include "libtarn/context/request_id.h"

#include <array>

#include "codec/base64.h"
#include "libtarn/context/replay.h"
#include "logger/tags.h"
#include "tarncrypto/rand_read.h"

namespace libtarn {

base::Result<RequestID> NewRandomRequestID(entropy::Source& source) {
  std::array<uint8_t, 16> buf{};
  // 128 bits at 6 bits a character need 22 characters, which fill the array with no room for a
  // terminator.
  static_assert(codec::Base64RawURLEncodedLen(sizeof(buf)) == std::tuple_size_v<decltype(RequestID::chars)>);
  TARN_RETURN_IF_ERROR(tarncrypto::RandRead(buf, source));
  RequestID id;
  codec::Base64RawURLEncodeTo(buf, id.chars);
  return id;
}

base::Result<std::string> MakeRandomRequestID(entropy::Source& source) {
  TARN_ASSIGN_OR_RETURN(RequestID id, NewRandomRequestID(source));
  return std::string(id.view());
}

base::Context CtxWithRandomIDReplayable(const base::Context& ctx, const base::ContextKey<std::string>& tagKey,
                                        const std::string& tagName, const std::shared_ptr<logger::Logger>& log,
                                        entropy::Source& source) {
  base::Context converted = logger::ConvertRPCTagsToLogTags(ctx);
  base::Result<std::string> id = MakeRandomRequestID(source);
  if (!id.ok() && log) log->CWarningf(converted, "Couldn't generate a random request ID: %v", id.error());
  std::optional<std::string> value;
  if (id.ok()) value = *id;
  // The change keeps the key's address, so tagKey must outlive the context and every replay list
  // that holds this change.
  const base::ContextKey<std::string>* key = &tagKey;
  return NewContextReplayable(converted, [key, tagName, value](const base::Context& c) {
    base::Context tagged = logger::NewContextWithLogTags(c, {{logger::TagKey(*key), tagName}});
    return value ? tagged.WithValue(*key, *value) : tagged;
  });
}

}  // namespace libtarn
