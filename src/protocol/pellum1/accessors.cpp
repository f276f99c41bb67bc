/*
 * Reads optional parts out of the wire records and renders metadata and items as text. The small
 * helpers at the top turn empty values into nothing, and the accessors build on them; the String
 * functions in turn go through the accessors, so absent and empty parts print alike. Accessors
 * that return a pointer refer to the record's own member, so the record must outlive the pointer,
 * while those that return an optional hand back a copy.
 */
#include "protocol/pellum1/accessors.h"

#include "base/format.h"
#include "protocol/pellum1/time_ops.h"

namespace pellum1 {
namespace {

template <typename T>
std::optional<T> Present(const T& v) {
  // Emptiness is judged by the bytes alone; the ID's length or form is not checked.
  if (v.bytes().empty()) return std::nullopt;
  return v;
}

std::optional<Body> PresentBody(const Body& b) {
  if (b.empty()) return std::nullopt;
  return b;
}

// Keeps a missing time visible as <nil> in the printed pairs; the overload below does the same for
// durations.
std::string OptionalText(const std::optional<base::Time>& t) {
  return t ? t->String() : std::string("<nil>");
}

std::string OptionalText(const std::optional<base::Duration>& d) {
  return d ? d->String() : std::string("<nil>");
}

}  // namespace

bool Eq(const Category& a, const Category& b) { return a == b; }

// The comparison is by characters, with no notion of separators: "chat" is a prefix of "chatter".
bool HasPrefix(const Category& category, const Category& prefix) {
  return std::string_view(category).starts_with(prefix);
}

base::Time CTime(const Metadata& md) { return ToTime(md.Ctime); }
std::optional<UID> ToUID(const Metadata& md) { return Present(md.Uid); }
std::optional<MsgID> ToMsgID(const Metadata& md) { return Present(md.MsgID); }
std::optional<DeviceID> ToDeviceID(const Metadata& md) { return Present(md.DeviceID); }

std::string String(const Metadata& md) {
  return base::Format("[ CTime: %s Type: %d ID: %s UID: %s ]", CTime(md).String(), md.InBandMsgType,
                      md.MsgID.String(), md.Uid.String());
}

const Metadata* ToMetadata(const ItemAndMetadata& i) { return i.Md ? &*i.Md : nullptr; }

std::optional<Body> ToBody(const ItemAndMetadata& i) {
  // The item has to be tested before its body is read; the accessors below follow the same order.
  if (!i.Item) return std::nullopt;
  return PresentBody(i.Item->Body);
}

std::optional<Category> ToCategory(const ItemAndMetadata& i) {
  if (!i.Item || i.Item->Category.empty()) return std::nullopt;
  return i.Item->Category;
}

std::optional<TimeOrOffset> DTime(const ItemAndMetadata& i) {
  // A zero time is treated as not set, so callers see one form of "no dismissal time", with or
  // without an item.
  if (!i.Item || IsZero(i.Item->Dtime)) return std::nullopt;
  return i.Item->Dtime;
}

base::List<TimeOrOffset> RemindTimes(const ItemAndMetadata& i) {
  // Here a missing item and an item without reminders both give an empty list, so callers can loop
  // without a test.
  if (!i.Item) return {};
  return i.Item->RemindTimes;
}

bool InCategory(const ItemAndMetadata& i, std::string_view category) {
  // Compares the raw category, so an item with an empty category matches an empty argument,
  // although ToCategory gives nothing for it.
  return i.Item && i.Item->Category == category;
}

bool HasCategoryPrefix(const ItemAndMetadata& i, std::string_view prefix) {
  return i.Item && std::string_view(i.Item->Category).starts_with(prefix);
}

// An item with neither metadata nor content prints <nil> for MD and DTime, "[ ]" for the
// reminders, and empty text for category and body.
std::string String(const ItemAndMetadata& i) {
  std::string reminds = "[ ";
  for (const TimeOrOffset& t : RemindTimes(i)) {
    reminds += base::Format("[%s,%s]", OptionalText(ToTime(t)), OptionalText(ToOffset(t)));
  }
  reminds += "]";
  const std::optional<TimeOrOffset> dtime = DTime(i);
  const std::string dtime_text =
      dtime ? base::Format("[%s,%s]", OptionalText(ToTime(*dtime)), OptionalText(ToOffset(*dtime)))
            : std::string("<nil>");
  const Metadata* md = ToMetadata(i);
  const std::optional<Body> body = ToBody(i);
  return base::Format("MD: %s Cat: %s DTime: %s RTs: %s Body: %s", md ? String(*md) : "<nil>",
                      ToCategory(i).value_or(""), dtime_text, reminds,
                      body ? std::string(body->begin(), body->end()) : std::string());
}

std::optional<ItemAndMetadata> Creation(const StateUpdateMessage& m) {
  if (!m.Creation) return std::nullopt;
  // The metadata is copied along, so the result stays usable after the message is gone.
  return ItemAndMetadata{.Md = m.Md, .Item = m.Creation};
}

const Dismissal* ToDismissal(const StateUpdateMessage& m) {
  return m.Dismissal ? &*m.Dismissal : nullptr;
}

const Metadata* ToMetadata(const InBandMessage& m) {
  // The update is looked at first, so it wins if a message should hold both.
  if (m.StateUpdate) return &m.StateUpdate->Md;
  if (m.StateSync) return &m.StateSync->Md;
  return nullptr;
}

const StateUpdateMessage* ToStateUpdateMessage(const InBandMessage& m) {
  return m.StateUpdate ? &*m.StateUpdate : nullptr;
}

const StateSyncMessage* ToStateSyncMessage(const InBandMessage& m) {
  return m.StateSync ? &*m.StateSync : nullptr;
}

std::optional<UID> ToUID(const OutOfBandMessage& m) { return Present(m.Uid); }

std::optional<System> ToSystem(const OutOfBandMessage& m) {
  if (m.System.empty()) return std::nullopt;
  return m.System;
}

std::optional<Body> ToBody(const OutOfBandMessage& m) { return PresentBody(m.Body); }

const InBandMessage* ToInBandMessage(const Message& m) { return m.Ibm ? &*m.Ibm : nullptr; }

const OutOfBandMessage* ToOutOfBandMessage(const Message& m) { return m.Oobm ? &*m.Oobm : nullptr; }

void SetCTime(Message& m, base::Time t) {
  // Both levels must be present before the write below; otherwise the call does nothing and
  // reports nothing.
  if (!m.Ibm || !m.Ibm->StateUpdate) return;
  // Nanoseconds since the epoch over 1,000,000, toward zero; the zero instant is 0.
  m.Ibm->StateUpdate->Md.Ctime = t.IsZero() ? 0 : t.UnixNano() / 1000000;
}

std::optional<UID> ToUID(const SyncArg& a) { return Present(a.Uid); }
std::optional<DeviceID> ToDeviceID(const SyncArg& a) { return Present(a.Deviceid); }
base::Time CTime(const SyncArg& a) { return ToTime(a.Ctime); }

}  // namespace pellum1
