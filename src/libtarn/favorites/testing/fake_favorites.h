// A recording fake of the favorites that keeps the set it is given.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/favorites/favorites.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Calls are recorded first and then applied to the set, so a failure scripted in `calls` leaves
// the set as it was, except for AddAsync. mu_ guards only favs_ and is not held while recording.
class FakeFavorites : public Favorites {
 public:
  base::Result<std::vector<Favorite>> Get(const base::Context&) override {
    if (base::Error err = calls.Record("Get")) return err;
    std::lock_guard lock(mu_);
    return std::vector<Favorite>(favs_.begin(), favs_.end());
  }
  void RefreshCache(const base::Context&) override { (void)calls.Record("RefreshCache"); }
  base::Error Add(const base::Context&, const favToAdd& fav) override {
    if (base::Error err = calls.Record("Add", Text(fav))) return err;
    Insert(fav);
    return {};
  }
  void AddAsync(const base::Context&, const favToAdd& fav) override {
    (void)calls.Record("AddAsync", Text(fav));
    // Inserts even when the recorder reports a failure, since there is no caller to hand an error
    // to.
    Insert(fav);
  }
  base::Error Delete(const base::Context&, const Favorite& fav) override {
    if (base::Error err = calls.Record("Delete", base::Format("%s %v", fav.Name, fav.Type))) return err;
    std::lock_guard lock(mu_);
    favs_.erase(fav);
    return {};
  }
  // The set stays readable and changeable afterwards.
  base::Error Shutdown() override { return calls.Record("Shutdown"); }

  CallRecorder calls;

 private:
  static std::string Text(const favToAdd& fav) {
    return base::Format("%s %v%s", fav.Name, fav.Type, fav.created ? " created" : "");
  }
  // Takes the base type, so the `created` flag is dropped: u1 added with and without it is one
  // entry.
  void Insert(const Favorite& fav) {
    std::lock_guard lock(mu_);
    favs_.insert(fav);
  }

  std::mutex mu_;
  std::set<Favorite> favs_;
};

}  // namespace libtarn::testing
