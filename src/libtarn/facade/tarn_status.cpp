/*
 * Turns a TARNStatus into JSON text by building a tree of JSON values from the inside out and
 * encoding it once at the end. The helpers each convert one nested struct and only read their
 * input, so they share no state. Absence is shown in two ways: a missing journal server or an
 * empty set of disk caches drops its key, while empty lists inside the journal status keep their
 * key with a null. Keys come out sorted, whatever order they are listed in here.
 */
#include "libtarn/facade/tarn_status.h"

#include "jsonw/codec.h"
#include "jsonw/value.h"

namespace libtarn {
namespace {

// Takes the object by value and moves it into shared ownership, so callers can pass a temporary or
// a moved local without copying the members.
jsonw::Value Obj(jsonw::Object o) { return jsonw::Value(std::make_shared<jsonw::Object>(std::move(o))); }

jsonw::Value Meter(const MeterStatus& m) {
  return Obj(jsonw::Object{{"Minutes1", jsonw::Value(m.Minutes1)},
                                    {"Minutes5", jsonw::Value(m.Minutes5)},
                                    {"Minutes15", jsonw::Value(m.Minutes15)},
                                    {"Count", jsonw::Value(m.Count)}});
}

// Sizes and the starting flag are plain values; every meter becomes an object of its own, so a
// reader finds the hit count at Hits, then Count.
jsonw::Value DiskCache(const DiskBlockCacheStatus& d) {
  return Obj(jsonw::Object{
      {"IsStarting", jsonw::Value(d.IsStarting)},       {"NumBlocks", jsonw::Value(d.NumBlocks)},
      {"BlockBytes", jsonw::Value(d.BlockBytes)},       {"CurrByteLimit", jsonw::Value(d.CurrByteLimit)},
      {"Hits", Meter(d.Hits)},                          {"Misses", Meter(d.Misses)},
      {"Puts", Meter(d.Puts)},                          {"MetadataUpdates", Meter(d.MetadataUpdates)},
      {"NumEvicted", Meter(d.NumEvicted)},              {"SizeEvicted", Meter(d.SizeEvicted)},
      {"NumDeleted", Meter(d.NumDeleted)},              {"SizeDeleted", Meter(d.SizeDeleted)},
  });
}

// Null when none is, as the unflushed paths.
jsonw::Value KeptAside(const std::vector<KeptAsideJournal>& kept) {
  // A default value encodes as null, so readers of this key must accept null as well as an array.
  if (kept.empty()) return jsonw::Value();
  jsonw::Array list;
  for (const KeptAsideJournal& k : kept) {
    list.push_back(Obj(jsonw::Object{{"Dir", jsonw::Value(k.Dir)},
                                     {"Reason", jsonw::Value(k.Reason)},
                                     {"StoredBytes", jsonw::Value(k.StoredBytes)},
                                     {"UnflushedBytes", jsonw::Value(k.UnflushedBytes)}}));
  }
  return jsonw::Value(std::make_shared<jsonw::Array>(std::move(list)));
}

// Version and JournalCount are widened to int64_t before they are wrapped. DiskLimiterStatus
// already is a JSON value and goes in as it stands, null in a default status.
jsonw::Value Journal(const JournalServerStatus& j) {
  jsonw::Value paths = jsonw::Value();  // null until filled in
  if (!j.UnflushedPaths.empty()) {
    jsonw::Array list;
    for (const std::string& p : j.UnflushedPaths) list.emplace_back(p);
    paths = jsonw::Value(std::make_shared<jsonw::Array>(std::move(list)));
  }
  return Obj(jsonw::Object{
      {"RootDir", jsonw::Value(j.RootDir)},
      {"Version", jsonw::Value(static_cast<int64_t>(j.Version))},
      {"CurrentUID", jsonw::Value(j.CurrentUID)},
      {"CurrentVerifyingKey", jsonw::Value(j.CurrentVerifyingKey)},
      {"EnableAuto", jsonw::Value(j.EnableAuto)},
      {"EnableAutoSetByUser", jsonw::Value(j.EnableAutoSetByUser)},
      {"JournalCount", jsonw::Value(static_cast<int64_t>(j.JournalCount))},
      {"StoredBytes", jsonw::Value(j.StoredBytes)},
      {"StoredFiles", jsonw::Value(j.StoredFiles)},
      {"UnflushedBytes", jsonw::Value(j.UnflushedBytes)},
      {"UnflushedPaths", paths},
      {"DiskLimiterStatus", j.DiskLimiterStatus},
      {"KeptAside", KeptAside(j.KeptAside)},
  });
}

}  // namespace

std::string ToJSON(const TARNStatus& s) {
  jsonw::Object failing;
  // Only the message of each error is kept. The source is a map, so no service name can come twice
  // and emplace drops nothing.
  for (const auto& [service, err] : s.FailingServices) failing.emplace(service, jsonw::Value(err.Message()));
  jsonw::Object o{
      {"CurrentUser", jsonw::Value(s.CurrentUser)},
      {"IsConnected", jsonw::Value(s.IsConnected)},
      {"UsageBytes", jsonw::Value(s.UsageBytes)},
      {"LimitBytes", jsonw::Value(s.LimitBytes)},
      {"FailingServices", Obj(std::move(failing))},
  };
  // Added after the fixed keys, yet printed between IsConnected and LimitBytes because of the
  // sorting.
  if (s.JournalServer) o.emplace("JournalServer", Journal(*s.JournalServer));
  if (!s.DiskCacheStatus.empty()) {
    jsonw::Object caches;
    for (const auto& [name, status] : s.DiskCacheStatus) caches.emplace(name, DiskCache(status));
    o.emplace("DiskCacheStatus", Obj(std::move(caches)));
  }
  // Numbers, texts and flags always encode.
  return jsonw::Encode(Obj(std::move(o))).value();
}

}  // namespace libtarn
