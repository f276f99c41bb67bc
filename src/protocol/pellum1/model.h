// The version-1 records as the push model's objects. Each adapter holds its
// record (a state is shared, so that Export copies nothing) and answers the
// model's operations from it, as the accessors do.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "pellum/model.h"
#include "protocol/pellum1/records.h"

namespace pellum1 {

// One template serves all three id kinds. An Id type must offer Bytes() and String(), and
// Interface must declare both as virtual, or the overrides do not compile.
template <typename Id, typename Interface>
class IdModel final : public Interface {
 public:
  explicit IdModel(Id id) : id_(std::move(id)) {}
  // The span does not own the bytes, so the model must be kept alive while they are read.
  std::span<const uint8_t> Bytes() const override { return id_.Bytes(); }
  // Two lower-case hex digits per byte: the single byte 0x0a reads as "0a". State lookups compare
  // ids through this form.
  std::string String() const override { return id_.String(); }

 private:
  Id id_;
};

using UIDModel = IdModel<pellum1::UID, pellum::UID>;
using DeviceIDModel = IdModel<pellum1::DeviceID, pellum::DeviceID>;
using MsgIDModel = IdModel<pellum1::MsgID, pellum::MsgID>;

// Serves interfaces whose single operation is String(). Category and System stay distinct types
// through their Interface argument, so one cannot be passed where the other is expected.
template <typename Interface>
class TextModel final : public Interface {
 public:
  explicit TextModel(std::string text) : text_(std::move(text)) {}
  std::string String() const override { return text_; }

 private:
  std::string text_;
};

using CategoryModel = TextModel<pellum::Category>;
using SystemModel = TextModel<pellum::System>;

// Holds the body so that the span it hands out has an owner; the span must not be used after the
// model is destroyed.
class BodyModel final : public pellum::Body {
 public:
  explicit BodyModel(pellum1::Body body) : body_(std::move(body)) {}
  std::span<const uint8_t> Bytes() const override { return body_.span(); }

 private:
  pellum1::Body body_;
};

// Holds a record that is either a fixed time or an offset from now. With neither set, Before is
// false for whatever time is asked.
class TimeOrOffsetModel final : public pellum::TimeOrOffset {
 public:
  explicit TimeOrOffsetModel(pellum1::TimeOrOffset t) : t_(t) {}
  // Reads the system clock for an offset.
  bool Before(base::Time t) const override;
  // Empty when the record holds a time instead. An Offset of 60000 gives one minute here and
  // nothing from Time().
  std::optional<base::Duration> Offset() const override;
  std::optional<base::Time> Time() const override;

 private:
  pellum1::TimeOrOffset t_;
};

// The three ids come back null when they are empty in the record, so callers must check them.
// CTime and the message type are plain values and need no check.
class MetadataModel final : public pellum::Metadata {
 public:
  explicit MetadataModel(pellum1::Metadata md) : md_(std::move(md)) {}
  base::Time CTime() const override;
  std::shared_ptr<const pellum::DeviceID> DeviceID() const override;
  pellum::InBandMsgType InBandMsgType() const override { return md_.InBandMsgType; }
  std::shared_ptr<const pellum::MsgID> MsgID() const override;
  std::shared_ptr<const pellum::UID> UID() const override;

 private:
  pellum1::Metadata md_;
};

// The model's item.
class ItemAndMetadataModel final : public pellum::Item {
 public:
  explicit ItemAndMetadataModel(pellum1::ItemAndMetadata item) : item_(std::move(item)) {}
  // Null when the record has no item, and likewise for an item left entirely empty. Category and
  // DTime follow the same rule.
  std::shared_ptr<const pellum::Body> Body() const override;
  std::shared_ptr<const pellum::Category> Category() const override;
  std::shared_ptr<const pellum::TimeOrOffset> DTime() const override;
  std::shared_ptr<const pellum::Metadata> Metadata() const override;
  // In the record's order, and an empty vector rather than null when there is no item.
  std::vector<std::shared_ptr<const pellum::TimeOrOffset>> RemindTimes() const override;

 private:
  pellum1::ItemAndMetadata item_;
};

// Both answers are non-null, because a range holds its category and end time directly.
class MsgRangeModel final : public pellum::MsgRange {
 public:
  explicit MsgRangeModel(pellum1::MsgRange range) : range_(std::move(range)) {}
  std::shared_ptr<const pellum::Category> Category() const override;
  std::shared_ptr<const pellum::TimeOrOffset> EndTime() const override;

 private:
  pellum1::MsgRange range_;
};

// A dismissal names messages in two independent ways, by id and by range; either list may be
// empty.
class DismissalModel final : public pellum::Dismissal {
 public:
  explicit DismissalModel(pellum1::Dismissal d) : d_(std::move(d)) {}
  std::vector<std::shared_ptr<const pellum::MsgID>> MsgIDsToDismiss() const override;
  std::vector<std::shared_ptr<const pellum::MsgRange>> RangesToDismiss() const override;

 private:
  pellum1::Dismissal d_;
};

// Creation and Dismissal are each null when the update lacks them, and an update may carry both,
// one or neither. Metadata is not null.
class StateUpdateMessageModel final : public pellum::StateUpdateMessage {
 public:
  explicit StateUpdateMessageModel(pellum1::StateUpdateMessage m) : m_(std::move(m)) {}
  std::shared_ptr<const pellum::Item> Creation() const override;
  std::shared_ptr<const pellum::Dismissal> Dismissal() const override;
  std::shared_ptr<const pellum::Metadata> Metadata() const override;

 private:
  pellum1::StateUpdateMessage m_;
};

class StateSyncMessageModel final : public pellum::StateSyncMessage {
 public:
  explicit StateSyncMessageModel(pellum1::StateSyncMessage m) : m_(std::move(m)) {}
  std::shared_ptr<const pellum::Metadata> Metadata() const override;

 private:
  pellum1::StateSyncMessage m_;
};

// The one adapter here whose record can change after construction. Objects it handed out earlier
// hold copies, so they do not show a later merge.
class InBandMessageModel final : public pellum::InBandMessage {
 public:
  explicit InBandMessageModel(pellum1::InBandMessage m) : m_(std::move(m)) {}
  // Only another version-1 message merges in.
  base::Error Merge(const pellum::InBandMessage& other) override;
  std::shared_ptr<const pellum::Metadata> Metadata() const override;
  // Callers tell the kinds of message apart by which of this and ToStateUpdateMessage is not null.
  std::shared_ptr<const pellum::StateSyncMessage> ToStateSyncMessage() const override;
  std::shared_ptr<const pellum::StateUpdateMessage> ToStateUpdateMessage() const override;

 private:
  pellum1::InBandMessage m_;
};

// Each of the three answers is null when its field in the record is empty.
class OutOfBandMessageModel final : public pellum::OutOfBandMessage {
 public:
  explicit OutOfBandMessageModel(pellum1::OutOfBandMessage m) : m_(std::move(m)) {}
  std::shared_ptr<const pellum::Body> Body() const override;
  std::shared_ptr<const pellum::System> System() const override;
  std::shared_ptr<const pellum::UID> UID() const override;

 private:
  pellum1::OutOfBandMessage m_;
};

// The model's protocol state.
class StateModel final : public pellum::ProtocolState {
 public:
  // `state` must not be null: the queries and record() dereference it unchecked.
  explicit StateModel(std::shared_ptr<const pellum1::State> state) : state_(std::move(state)) {}
  // This same state; nothing is copied.
  base::Result<std::shared_ptr<const pellum::ProtocolState>> Export() const override;
  // Null when no item has this id. The result is a copy, independent of the state.
  std::shared_ptr<const pellum::Item> GetItem(const pellum::MsgID& id) const override;
  // A 32-byte digest that depends on the order of the items as well as their content.
  base::Result<base::Bytes> Hash() const override;
  base::Result<std::vector<std::shared_ptr<const pellum::Item>>> Items() const override;
  // The category must match in full: "team" does not find an item in "team.x", while the prefix
  // query below does.
  base::Result<std::vector<std::shared_ptr<const pellum::Item>>> ItemsInCategory(
      const pellum::Category& c) const override;
  base::Result<std::vector<std::shared_ptr<const pellum::Item>>> ItemsWithCategoryPrefix(
      const pellum::Category& prefix) const override;
  base::Result<base::Bytes> Marshal() const override;
  std::string ProtocolName() const override;
  // The reference is good only while this model or another owner keeps the state alive.
  const pellum1::State& record() const { return *state_; }

 private:
  // Pointing to const is what makes sharing sound: no model can change the state under another one
  // that holds it.
  std::shared_ptr<const pellum1::State> state_;
};

}  // namespace pellum1
