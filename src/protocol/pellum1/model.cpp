/*
 * Answers the push model's operations from version-1 records. Most methods pass the held record to
 * a free accessor, time or state function and wrap what comes back in a new model object, so the
 * rules about what counts as absent stay in those functions. The helpers at the top do the
 * wrapping: a missing value becomes a null pointer, a list becomes a vector in the same order.
 * Wrapped values are copied in, so a returned object stays valid after its parent is gone. Merge
 * is the one operation here that changes a record.
 */
#include "protocol/pellum1/model.h"

#include "base/type_name.h"
#include "protocol/pellum1/accessors.h"
#include "protocol/pellum1/merge.h"
#include "protocol/pellum1/state.h"
#include "protocol/pellum1/time_ops.h"

namespace pellum1 {
namespace {

// The model object over `v`, or none without one.
template <typename Model, typename T>
std::shared_ptr<const Model> ModelOf(const std::optional<T>& v) {
  // The model's constructor takes its record by value, so the result does not depend on the
  // optional, which may be a temporary bound to `v`.
  return v ? std::make_shared<const Model>(*v) : nullptr;
}

// The same for functions that answer with a pointer, such as GetItem, where null means nothing was
// found. A pointer never deduces as an optional, so the two overloads cannot be confused.
template <typename Model, typename T>
std::shared_ptr<const Model> ModelOf(const T* v) {
  return v ? std::make_shared<const Model>(*v) : nullptr;
}

// Model and Interface are named by the caller because neither can be deduced from the list. An
// empty list gives an empty vector, so callers can loop without a null check.
template <typename Model, typename Interface, typename T>
std::vector<std::shared_ptr<const Interface>> ModelsOf(const base::List<T>& list) {
  std::vector<std::shared_ptr<const Interface>> out;
  for (const T& v : list) out.push_back(std::make_shared<const Model>(v));
  return out;
}

// The pointers must not be null, as each is dereferenced. Copying each item lets the models
// outlive the state that the pointers lead into.
std::vector<std::shared_ptr<const pellum::Item>> ItemModels(const std::vector<const ItemAndMetadata*>& items) {
  std::vector<std::shared_ptr<const pellum::Item>> out;
  for (const ItemAndMetadata* item : items) out.push_back(std::make_shared<const ItemAndMetadataModel>(*item));
  return out;
}

}  // namespace

// The namespace qualifier is required wherever a member shares its name with the free function: an
// unqualified name would find the member and hide the function.
bool TimeOrOffsetModel::Before(base::Time t) const { return pellum1::Before(t_, t); }
std::optional<base::Duration> TimeOrOffsetModel::Offset() const { return ToOffset(t_); }
std::optional<base::Time> TimeOrOffsetModel::Time() const { return ToTime(t_); }

base::Time MetadataModel::CTime() const { return pellum1::CTime(md_); }
std::shared_ptr<const pellum::DeviceID> MetadataModel::DeviceID() const {
  return ModelOf<DeviceIDModel>(ToDeviceID(md_));
}
std::shared_ptr<const pellum::MsgID> MetadataModel::MsgID() const { return ModelOf<MsgIDModel>(ToMsgID(md_)); }
std::shared_ptr<const pellum::UID> MetadataModel::UID() const { return ModelOf<UIDModel>(ToUID(md_)); }

std::shared_ptr<const pellum::Body> ItemAndMetadataModel::Body() const { return ModelOf<BodyModel>(ToBody(item_)); }
std::shared_ptr<const pellum::Category> ItemAndMetadataModel::Category() const {
  return ModelOf<CategoryModel>(ToCategory(item_));
}
// Null covers two cases: no item at all, and an item whose dtime has neither a time nor an offset
// set.
std::shared_ptr<const pellum::TimeOrOffset> ItemAndMetadataModel::DTime() const {
  return ModelOf<TimeOrOffsetModel>(pellum1::DTime(item_));
}
std::shared_ptr<const pellum::Metadata> ItemAndMetadataModel::Metadata() const {
  return ModelOf<MetadataModel>(ToMetadata(item_));
}
std::vector<std::shared_ptr<const pellum::TimeOrOffset>> ItemAndMetadataModel::RemindTimes() const {
  return ModelsOf<TimeOrOffsetModel, pellum::TimeOrOffset>(pellum1::RemindTimes(item_));
}

// Unlike an item's, a range's category and end time are not optional, so both calls give an object
// even when the text is empty or the time is zero.
std::shared_ptr<const pellum::Category> MsgRangeModel::Category() const {
  return std::make_shared<const CategoryModel>(ToCategory(range_));
}
std::shared_ptr<const pellum::TimeOrOffset> MsgRangeModel::EndTime() const {
  return std::make_shared<const TimeOrOffsetModel>(pellum1::EndTime(range_));
}

std::vector<std::shared_ptr<const pellum::MsgID>> DismissalModel::MsgIDsToDismiss() const {
  return ModelsOf<MsgIDModel, pellum::MsgID>(pellum1::MsgIDsToDismiss(d_));
}
std::vector<std::shared_ptr<const pellum::MsgRange>> DismissalModel::RangesToDismiss() const {
  return ModelsOf<MsgRangeModel, pellum::MsgRange>(pellum1::RangesToDismiss(d_));
}

// The item is assembled from the update's creation together with the update's own metadata, so its
// Metadata() matches that of the message.
std::shared_ptr<const pellum::Item> StateUpdateMessageModel::Creation() const {
  return ModelOf<ItemAndMetadataModel>(pellum1::Creation(m_));
}
std::shared_ptr<const pellum::Dismissal> StateUpdateMessageModel::Dismissal() const {
  return ModelOf<DismissalModel>(ToDismissal(m_));
}
// An update has its metadata as a plain member, so this is not null, though the ids inside it may
// be.
std::shared_ptr<const pellum::Metadata> StateUpdateMessageModel::Metadata() const {
  return std::make_shared<const MetadataModel>(ToMetadata(m_));
}

std::shared_ptr<const pellum::Metadata> StateSyncMessageModel::Metadata() const {
  return std::make_shared<const MetadataModel>(ToMetadata(m_));
}

base::Error InBandMessageModel::Merge(const pellum::InBandMessage& other) {
  // The pointer form of the cast yields null for a foreign type instead of throwing, so the
  // mismatch can be returned as an error before `m_` is touched.
  const auto* v1 = dynamic_cast<const InBandMessageModel*>(&other);
  // Because `other` is a polymorphic reference, typeid names its actual class, not the interface.
  if (v1 == nullptr) return base::NewError("bad merge; wrong type: " + base::DemangledName(typeid(other)));
  return pellum1::Merge(m_, v1->m_);
}
// Null when the message holds neither an update nor a sync.
std::shared_ptr<const pellum::Metadata> InBandMessageModel::Metadata() const {
  return ModelOf<MetadataModel>(ToMetadata(m_));
}
std::shared_ptr<const pellum::StateSyncMessage> InBandMessageModel::ToStateSyncMessage() const {
  return ModelOf<StateSyncMessageModel>(pellum1::ToStateSyncMessage(m_));
}
std::shared_ptr<const pellum::StateUpdateMessage> InBandMessageModel::ToStateUpdateMessage() const {
  return ModelOf<StateUpdateMessageModel>(pellum1::ToStateUpdateMessage(m_));
}

std::shared_ptr<const pellum::Body> OutOfBandMessageModel::Body() const { return ModelOf<BodyModel>(ToBody(m_)); }
std::shared_ptr<const pellum::System> OutOfBandMessageModel::System() const {
  return ModelOf<SystemModel>(ToSystem(m_));
}
std::shared_ptr<const pellum::UID> OutOfBandMessageModel::UID() const { return ModelOf<UIDModel>(ToUID(m_)); }

base::Result<std::shared_ptr<const pellum::ProtocolState>> StateModel::Export() const {
  // The wrapper is new but shares ownership of the state, so the export stays usable after this
  // object is destroyed.
  return std::shared_ptr<const pellum::ProtocolState>(std::make_shared<const StateModel>(state_));
}
std::shared_ptr<const pellum::Item> StateModel::GetItem(const pellum::MsgID& id) const {
  // The lookup goes by the id's text form, so an id from another implementation of the interface
  // works too. With duplicate ids the first item in the state wins.
  return ModelOf<ItemAndMetadataModel>(pellum1::GetItem(*state_, id.String()));
}
base::Result<base::Bytes> StateModel::Hash() const {
  TARN_ASSIGN_OR_RETURN(const auto digest, pellum1::Hash(*state_));
  // The digest is a local value, so its bytes are copied out before it goes away.
  return base::Bytes(digest.data(), digest.size());
}
base::Result<std::vector<std::shared_ptr<const pellum::Item>>> StateModel::Items() const {
  return ItemModels(pellum1::Items(*state_));
}
base::Result<std::vector<std::shared_ptr<const pellum::Item>>> StateModel::ItemsInCategory(
    const pellum::Category& c) const {
  return ItemModels(pellum1::ItemsInCategory(*state_, c.String()));
}
base::Result<std::vector<std::shared_ptr<const pellum::Item>>> StateModel::ItemsWithCategoryPrefix(
    const pellum::Category& prefix) const {
  return ItemModels(pellum1::ItemsWithCategoryPrefix(*state_, prefix.String()));
}
base::Result<base::Bytes> StateModel::Marshal() const { return pellum1::Marshal(*state_); }
std::string StateModel::ProtocolName() const { return std::string(kProtocolName); }

}  // namespace pellum1
