// What the push model reads of the wire records. An accessor gives nothing
// where the member is absent or empty. Names that would clash with a type
// name (`UID`, `Metadata`, ...) carry a `To` prefix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "protocol/pellum1/records.h"

namespace pellum1 {

bool Eq(const Category& a, const Category& b);
// True when `category` starts with `prefix`; an empty prefix matches all.
bool HasPrefix(const Category& category, const Category& prefix);

// Metadata.
base::Time CTime(const Metadata& md);
std::optional<UID> ToUID(const Metadata& md);
std::optional<MsgID> ToMsgID(const Metadata& md);
std::optional<DeviceID> ToDeviceID(const Metadata& md);
// "[ CTime: ... Type: ... ID: ... UID: ... ]"
std::string String(const Metadata& md);

// MsgRange and Dismissal.
inline const TimeOrOffset& EndTime(const MsgRange& r) { return r.EndTime; }
inline const Category& ToCategory(const MsgRange& r) { return r.Category; }
inline const base::List<MsgID>& MsgIDsToDismiss(const Dismissal& d) { return d.MsgIDs; }
inline const base::List<MsgRange>& RangesToDismiss(const Dismissal& d) { return d.Ranges; }

// ItemAndMetadata, the push model's item. With no item, the item's parts are
// nothing and the category tests false.
const Metadata* ToMetadata(const ItemAndMetadata& i);
std::optional<Body> ToBody(const ItemAndMetadata& i);
std::optional<Category> ToCategory(const ItemAndMetadata& i);
std::optional<TimeOrOffset> DTime(const ItemAndMetadata& i);
base::List<TimeOrOffset> RemindTimes(const ItemAndMetadata& i);
bool InCategory(const ItemAndMetadata& i, std::string_view category);
bool HasCategoryPrefix(const ItemAndMetadata& i, std::string_view prefix);
// "MD: ... Cat: ... DTime: ... RTs: [ [t,o]... ] Body: ..."
std::string String(const ItemAndMetadata& i);

// StateUpdateMessage, StateSyncMessage, InBandMessage.
inline const Metadata& ToMetadata(const StateUpdateMessage& m) { return m.Md; }
// The creation with a copy of this update's metadata; nothing without one.
std::optional<ItemAndMetadata> Creation(const StateUpdateMessage& m);
const Dismissal* ToDismissal(const StateUpdateMessage& m);
inline const Metadata& ToMetadata(const StateSyncMessage& m) { return m.Md; }
// The update's metadata, else the sync's, else nothing.
const Metadata* ToMetadata(const InBandMessage& m);
const StateUpdateMessage* ToStateUpdateMessage(const InBandMessage& m);
const StateSyncMessage* ToStateSyncMessage(const InBandMessage& m);

// OutOfBandMessage.
std::optional<UID> ToUID(const OutOfBandMessage& m);
std::optional<System> ToSystem(const OutOfBandMessage& m);
std::optional<Body> ToBody(const OutOfBandMessage& m);

// Message.
const InBandMessage* ToInBandMessage(const Message& m);
const OutOfBandMessage* ToOutOfBandMessage(const Message& m);
// Sets the in-band update's creation time, in milliseconds since the epoch
// (0 for the zero instant); other messages are left as they are.
void SetCTime(Message& m, base::Time t);

// SyncArg.
std::optional<UID> ToUID(const SyncArg& a);
std::optional<DeviceID> ToDeviceID(const SyncArg& a);
base::Time CTime(const SyncArg& a);

}  // namespace pellum1
