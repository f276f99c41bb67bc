// The push model: what consumers of the push-notification service read of its
// IDs, items, messages and states, whatever version of the protocol carried
// them. An operation that gives another model object gives none (null) where
// the underlying member is absent or empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "base/time.h"

namespace pellum {

// The kind of an in-band message, carried in its metadata.
using InBandMsgType = int;

class UID {
 public:
  virtual ~UID() = default;
  virtual std::span<const uint8_t> Bytes() const = 0;
  virtual std::string String() const = 0;
};

class DeviceID {
 public:
  virtual ~DeviceID() = default;
  virtual std::span<const uint8_t> Bytes() const = 0;
  virtual std::string String() const = 0;
};

class MsgID {
 public:
  virtual ~MsgID() = default;
  virtual std::span<const uint8_t> Bytes() const = 0;
  virtual std::string String() const = 0;
};

class Body {
 public:
  virtual ~Body() = default;
  virtual std::span<const uint8_t> Bytes() const = 0;
};

class Category {
 public:
  virtual ~Category() = default;
  virtual std::string String() const = 0;
};

class System {
 public:
  virtual ~System() = default;
  virtual std::string String() const = 0;
};

class TimeOrOffset {
 public:
  virtual ~TimeOrOffset() = default;
  virtual bool Before(base::Time t) const = 0;
  virtual std::optional<base::Duration> Offset() const = 0;
  virtual std::optional<base::Time> Time() const = 0;
};

class Metadata {
 public:
  virtual ~Metadata() = default;
  virtual base::Time CTime() const = 0;
  virtual std::shared_ptr<const pellum::DeviceID> DeviceID() const = 0;
  virtual pellum::InBandMsgType InBandMsgType() const = 0;
  virtual std::shared_ptr<const pellum::MsgID> MsgID() const = 0;
  virtual std::shared_ptr<const pellum::UID> UID() const = 0;
};

class Item {
 public:
  virtual ~Item() = default;
  virtual std::shared_ptr<const pellum::Body> Body() const = 0;
  virtual std::shared_ptr<const pellum::Category> Category() const = 0;
  virtual std::shared_ptr<const TimeOrOffset> DTime() const = 0;
  virtual std::shared_ptr<const pellum::Metadata> Metadata() const = 0;
  virtual std::vector<std::shared_ptr<const TimeOrOffset>> RemindTimes() const = 0;
};

class MsgRange {
 public:
  virtual ~MsgRange() = default;
  virtual std::shared_ptr<const pellum::Category> Category() const = 0;
  virtual std::shared_ptr<const TimeOrOffset> EndTime() const = 0;
};

class Dismissal {
 public:
  virtual ~Dismissal() = default;
  virtual std::vector<std::shared_ptr<const MsgID>> MsgIDsToDismiss() const = 0;
  virtual std::vector<std::shared_ptr<const MsgRange>> RangesToDismiss() const = 0;
};

class StateUpdateMessage {
 public:
  virtual ~StateUpdateMessage() = default;
  virtual std::shared_ptr<const Item> Creation() const = 0;
  virtual std::shared_ptr<const pellum::Dismissal> Dismissal() const = 0;
  virtual std::shared_ptr<const pellum::Metadata> Metadata() const = 0;
};

class StateSyncMessage {
 public:
  virtual ~StateSyncMessage() = default;
  virtual std::shared_ptr<const pellum::Metadata> Metadata() const = 0;
};

class InBandMessage {
 public:
  virtual ~InBandMessage() = default;
  // Folds `other` into this message; on error neither changes.
  virtual base::Error Merge(const InBandMessage& other) = 0;
  virtual std::shared_ptr<const pellum::Metadata> Metadata() const = 0;
  virtual std::shared_ptr<const StateSyncMessage> ToStateSyncMessage() const = 0;
  virtual std::shared_ptr<const StateUpdateMessage> ToStateUpdateMessage() const = 0;
};

class OutOfBandMessage {
 public:
  virtual ~OutOfBandMessage() = default;
  virtual std::shared_ptr<const pellum::Body> Body() const = 0;
  virtual std::shared_ptr<const pellum::System> System() const = 0;
  virtual std::shared_ptr<const pellum::UID> UID() const = 0;
};

// A user's whole push state.
class ProtocolState {
 public:
  virtual ~ProtocolState() = default;
  virtual base::Result<std::shared_ptr<const ProtocolState>> Export() const = 0;
  // The first item created by the message `id`; none when there is none.
  virtual std::shared_ptr<const Item> GetItem(const MsgID& id) const = 0;
  virtual base::Result<base::Bytes> Hash() const = 0;
  virtual base::Result<std::vector<std::shared_ptr<const Item>>> Items() const = 0;
  virtual base::Result<std::vector<std::shared_ptr<const Item>>> ItemsInCategory(const Category& c) const = 0;
  virtual base::Result<std::vector<std::shared_ptr<const Item>>> ItemsWithCategoryPrefix(
      const Category& prefix) const = 0;
  virtual base::Result<base::Bytes> Marshal() const = 0;
  virtual std::string ProtocolName() const = 0;
};

}  // namespace pellum
