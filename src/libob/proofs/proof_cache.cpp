/*
 * Caches proof checks in two layers, an in-memory LRU table and the local database, both keyed by
 * the string form of the signature ID. Get asks memory first and the database on a miss, then
 * drops results made under another verification program; Put writes to both. Expiry is judged when
 * an entry is read, and a RANCID one is removed from the layer that held it. The lock mu_ guards
 * which table is in use, while table_mu_ guards the table's contents.
 */
#include "libob/proofs/proof_cache.h"

#include "libob/globals/global_context.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"

namespace libob {
namespace {

DbKey KeyOf(const oxbeam1::SigID& sid) { return DbKey{ObjTypeProofCheck, sid.ToString(true)}; }

}  // namespace

// Creates the table on first use. The caller must hold mu_ for writing, since lru_ may be assigned
// here. A capacity of zero or less fails on each call, which MemGet treats as a miss and MemPut as
// nothing to store.
base::Error ProofCacheImpl::SetupLocked() {
  if (lru_) return {};
  if (capac_ <= 0) return base::NewError("Must provide a positive size");
  lru_ = std::make_unique<Table>(static_cast<size_t>(capac_));
  return {};
}

std::optional<CheckResult> ProofCacheImpl::MemGet(const oxbeam1::SigID& sid) {
  {
    // Scoped so that the write lock is released before the read lock on the same mutex is taken.
    // Between the two, Reset may swap the table but does not leave lru_ null.
    base::WriteGuard guard(mu_);
    if (SetupLocked()) return std::nullopt;
  }
  base::ReadGuard guard(mu_);
  // Holders of the read lock can run side by side, and Get and Remove work on one shared table, so
  // they need this second lock.
  std::lock_guard table(table_mu_);
  CheckResult* res = lru_->Get(sid.ToString(true));
  if (res == nullptr) return std::nullopt;
  if (res->Freshness() == oxbeam1::CheckResultFreshness::RANCID) {
    lru_->Remove(sid.ToString(true));
    return std::nullopt;
  }
  // Returns a copy made while both locks are held, as the entry itself may be evicted afterwards.
  return *res;
}

void ProofCacheImpl::MemPut(const oxbeam1::SigID& sid, const CheckResult& res) {
  {
    base::WriteGuard guard(mu_);
    if (SetupLocked()) return;
  }
  base::ReadGuard guard(mu_);
  std::lock_guard table(table_mu_);
  lru_->Add(sid.ToString(true), res);
}

std::optional<CheckResult> ProofCacheImpl::DbGet(const oxbeam1::SigID& sid) {
  auto log = g_.GetLog();
  const std::string id = sid.ToString(true);
  log->Debug("+ ProofCache.dbGet(%s)", id);
  std::optional<CheckResult> out;
  // Captures out by reference, so the closing log line reports a hit or a miss as it stands at
  // that return.
  auto done = [&] {
    log->Debug("- ProofCache.dbGet(%s) -> %v", id, out.has_value());
    return out;
  };
  if (no_disk_.load()) {
    log->Debug("| disk proof cache disabled");
    return done();
  }
  JSONLocalDb* db = g_.GetLocalDb();
  if (db == nullptr) {
    log->Error("Error lookup up proof check in DB: %s", "no local database");
    return done();
  }
  base::Result<std::optional<jsonw::Wrapper>> record = db->Get(KeyOf(sid));
  if (!record.ok()) {
    log->Error("Error lookup up proof check in DB: %s", record.error().Message());
    return done();
  }
  // A successful read with no value is an ordinary miss, logged at debug level, unlike the
  // database failure above.
  if (!record->has_value()) {
    log->Debug("| Cached CheckResult for %s wasn't found ", id);
    return done();
  }
  base::Result<CheckResult> res = NewCheckResult(g_, **record);
  if (!res.ok()) {
    log->Error("Bad cached CheckResult for %s", id);
    return done();
  }
  if (res->Freshness() == oxbeam1::CheckResultFreshness::RANCID) {
    // A failed delete is just logged; the stale result is reported as a miss either way.
    if (base::Error err = db->Delete(KeyOf(sid))) log->Error("Delete error: %s", err.Message());
    log->Debug("| Cached CheckResult for %s wasn't fresh", id);
    return done();
  }
  out = std::move(*res);
  return done();
}

base::Error ProofCacheImpl::DbPut(const oxbeam1::SigID& sid, const CheckResult& res) {
  // With the disk layer off, storing to memory alone counts as success.
  if (no_disk_.load()) return {};
  JSONLocalDb* db = g_.GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  return db->Put(KeyOf(sid), {}, res.Pack());
}

std::optional<CheckResult> ProofCacheImpl::Get(const oxbeam1::SigID& sid, std::string_view pvl_hash) {
  std::optional<CheckResult> res = MemGet(sid);
  if (!res) res = DbGet(sid);
  if (!res) return std::nullopt;
  // An entry without a program hash cannot be matched to any program, so it is ignored even when
  // the caller's hash is empty too.
  if (res->PvlHash.empty()) {
    g_.GetLog()->Debug("^ ProofCache ignoring entry with pvl-hash empty");
    return std::nullopt;
  }
  // The result was reached under different rules. The entry is left in place, and a later Put for
  // the same ID replaces it.
  if (res->PvlHash != pvl_hash) {
    g_.GetLog()->Debug("^ ProofCache ignoring entry with pvl-hash mismatch");
    return std::nullopt;
  }
  return res;
}

base::Error ProofCacheImpl::Put(const oxbeam1::SigID& sid, base::Error status, std::string_view pvl_hash) {
  CheckResult res(g_, std::move(status), g_.Clock().Now(), std::string(pvl_hash));
  // Memory is filled first, so the result can be reused in this process even when the database
  // write fails and its error is returned.
  MemPut(sid, res);
  return DbPut(sid, res);
}

// Swaps in an empty memory table; records in the database stay and can still answer a later Get.
base::Error ProofCacheImpl::Reset() {
  base::WriteGuard guard(mu_);
  if (capac_ <= 0) return base::NewError("Must provide a positive size");
  lru_ = std::make_unique<Table>(static_cast<size_t>(capac_));
  return {};
}

void ProofCacheImpl::DisableDisk() {
  base::WriteGuard guard(mu_);
  // Atomic because DbGet and DbPut read the flag without taking mu_.
  no_disk_.store(true);
}

// A null cache acts as one that is empty: lookups miss here, and ProofCachePut succeeds without
// storing.
std::optional<CheckResult> ProofCacheGet(ProofCacheImpl* c, const oxbeam1::SigID& sid, std::string_view pvl_hash) {
  return c == nullptr ? std::nullopt : c->Get(sid, pvl_hash);
}

base::Error ProofCachePut(ProofCacheImpl* c, const oxbeam1::SigID& sid, base::Error status,
                          std::string_view pvl_hash) {
  return c == nullptr ? base::Error() : c->Put(sid, std::move(status), pvl_hash);
}

std::shared_ptr<ProofCache> NewProofCache(GlobalContext& g, int capacity) {
  return std::make_shared<ProofCacheImpl>(g, capacity);
}

}  // namespace libob
