/*
 * Folds one update message into another, in place; the in-band form checks that both sides hold
 * updates and then hands over to the update form.
 */
#include "protocol/pellum1/merge.h"

namespace pellum1 {

base::Error Merge(StateUpdateMessage& m, const StateUpdateMessage& other) {
  // Tested before anything is changed, so a clash leaves m as it was.
  if (m.Creation && other.Creation) return base::NewError("clash of creations");
  if (!m.Creation) m.Creation = other.Creation;
  if (!m.Dismissal) {
    m.Dismissal = other.Dismissal;
  } else if (other.Dismissal) {
    // Entries are appended after m's own in their order, and duplicates are kept.
    for (const MsgID& id : other.Dismissal->MsgIDs) m.Dismissal->MsgIDs.push_back(id);
    for (const MsgRange& range : other.Dismissal->Ranges) m.Dismissal->Ranges.push_back(range);
  }
  return {};
}

base::Error Merge(InBandMessage& m, const InBandMessage& other) {
  // A sync on either side is enough to refuse.
  if (m.StateSync || other.StateSync) return base::NewError("Cannot merge sync messages");
  // A message that holds neither an update nor a sync has nothing to merge with.
  if (!m.StateUpdate || !other.StateUpdate) {
    return base::NewError("Cannot merge in-band messages without an update");
  }
  return Merge(*m.StateUpdate, *other.StateUpdate);
}

}  // namespace pellum1
