// The engine interfaces of the local database. Values are raw bytes; Get and
// Lookup give nullopt for a record that is not there, which is no error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/nullable.h"
#include "base/result.h"
#include "libob/localdb/db_key.h"

namespace libob {

using DbValue = std::optional<base::Bytes>;

// What an engine and a transaction share.
class LocalDbOps {
 public:
  virtual ~LocalDbOps() = default;
  // Removes the record only; aliases that name it find nothing afterwards.
  virtual base::Error Delete(const DbKey& id) = 0;
  virtual base::Result<DbValue> Get(const DbKey& id) = 0;
  // The record that the alias names.
  virtual base::Result<DbValue> Lookup(const DbKey& alias) = 0;
  // The record and its aliases, in one atomic write.
  virtual base::Error Put(const DbKey& id, const std::vector<DbKey>& aliases, std::span<const uint8_t> value) = 0;
};

class LocalDbTransaction : public LocalDbOps {
 public:
  virtual base::Error Commit() = 0;
  virtual void Discard() = 0;
};

class LocalDb : public LocalDbOps {
 public:
  virtual base::Error Close() = 0;
  // Opens the store now (repairing or deleting it when it is corrupt).
  virtual base::Error ForceOpen() = 0;
  // Closes the store and removes its folder; the next access makes a new one.
  virtual base::Result<std::string> Nuke() = 0;
  // Touches nothing: the store opens on first access.
  virtual base::Error Open() = 0;
  virtual base::Result<std::unique_ptr<LocalDbTransaction>> OpenTransaction() = 0;
};

}  // namespace libob
