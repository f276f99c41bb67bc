// The stored JSON form of ComputedKeyInfos.
#include <string>

#include "base/format.h"
#include "jsonw/codec.h"
#include "jsonw/wrapper.h"
#include "libob/keyfamily/key_infos.h"

namespace libob {
namespace {

using jsonw::Object;
using jsonw::Value;

Value Str(const std::string& s) { return Value(s); }
// Taking int64_t lets int fields such as Status and Gen widen here, so numbers reach Value as one
// type.
Value Int(int64_t i) { return Value(i); }
Value Obj(Object o) { return Value(std::make_shared<Object>(std::move(o))); }

// An absent time is written as null rather than left out, and Reader::Time turns null back into
// nullopt. A present time of 0 and 0 therefore stays distinct from no time.
Value TimeValue(const std::optional<OxbeamTime>& t) {
  if (!t) return Value();
  return Obj({{"Unix", Int(t->Unix)}, {"Chain", Int(t->Chain)}});
}

Value LocationValue(const oxbeam1::SigChainLocation& l) {
  return Obj({{"seqno", Int(l.Seqno)}, {"seqType", Int(static_cast<int64_t>(l.SeqType))}});
}

// The member names here must match those that Reader::Info asks for; a name changed on one side
// alone breaks the round trip.
Value InfoValue(const ComputedKeyInfo& info) {
  Object delegations;
  // The object is keyed by signature and does not record the order of delegation, so
  // DelegationsList is written beside it.
  for (const auto& [sig, kid] : info.Delegations) delegations[sig.String()] = Str(kid.String());
  // Created before the loop, so a key with no delegations gets an empty array; the reader also
  // accepts null in its place.
  auto list = std::make_shared<jsonw::Array>();
  for (const Delegation& d : info.DelegationsList) {
    list->push_back(Obj({{"KID", Str(d.KID.String())}, {"SigID", Str(d.SigID.String())}}));
  }
  return Obj({
      {"KID", Str(info.KID.String())},
      {"Status", Int(info.Status)},
      {"Eldest", Value(info.Eldest)},
      {"Sibkey", Value(info.Sibkey)},
      {"CTime", Int(info.CTime)},
      {"ETime", Int(info.ETime)},
      {"Parent", Str(info.Parent.String())},
      {"Subkey", Str(info.Subkey.String())},
      {"Delegations", Obj(std::move(delegations))},
      {"DelegationsList", Value(list)},
      {"DelegatedAt", TimeValue(info.DelegatedAt)},
      {"DelegatedAtHashMeta", Str(info.DelegatedAtHashMeta.String())},
      {"FirstAppearedUnverified", Int(info.FirstAppearedUnverified)},
      {"DelegatedAtSigChainLocation", LocationValue(info.DelegatedAtSigChainLocation)},
      {"RevokedAt", TimeValue(info.RevokedAt)},
      {"RevokedBy", Str(info.RevokedBy.String())},
      {"RevokedAtHashMeta", Str(info.RevokedAtHashMeta.String())},
      {"RevokedAtSigChainLocation",
       info.RevokedAtSigChainLocation ? LocationValue(*info.RevokedAtSigChainLocation) : Value()},
      {"ActivePGPHash", Str(info.ActivePGPHash)},
  });
}

// A missing name or status is written as null, which keeps it apart from an empty name or a status
// of 0. DeviceOf reads these same lower-case names.
Value DeviceValue(const Device& d) {
  return Obj({{"id", Str(d.ID.String())},
              {"kid", Str(d.Kid.String())},
              {"name", d.Description ? Str(*d.Description) : Value()},
              {"status", d.Status ? Int(*d.Status) : Value()},
              {"type", Str(d.Type)},
              {"ctime", Int(d.CTime)},
              {"mtime", Int(d.MTime)}});
}

// The generation is stored here as well as in the member name that MarshalJSON gives the entry,
// and UnmarshalJSON compares the two.
Value PerUserKeyValue(const oxbeam1::PerUserKey& k) {
  return Obj({{"gen", Int(k.Gen)},
              {"seqno", Int(k.Seqno)},
              {"sigKID", Str(k.SigKID.String())},
              {"encKID", Str(k.EncKID.String())},
              {"signedByKID", Str(k.SignedByKID.String())}});
}

// Reads members into fields; the first failure wins and is kept in `err`.
struct Reader {
  // Shared by all the reads of one document. After a failure the methods still return a value and
  // reading goes on, so callers must look at err before they use what was built.
  base::Error err;

  std::string String(const jsonw::Wrapper& w) {
    std::string s;
    w.GetStringVoid(&s, &err);
    return s;
  }
  int64_t Int64(const jsonw::Wrapper& w) {
    int64_t i = 0;
    w.GetInt64Void(&i, &err);
    return i;
  }
  int Int32(const jsonw::Wrapper& w) {
    int i = 0;
    w.GetIntVoid(&i, &err);
    return i;
  }
  bool Bool(const jsonw::Wrapper& w) {
    bool b = false;
    w.GetBoolVoid(&b, &err);
    return b;
  }
  std::vector<std::string> Keys(const jsonw::Wrapper& w) {
    // Null counts as an object without members. A wrapper that is not ok skips this return, so
    // that Keys can report its error.
    if (w.IsOk() && w.IsNil()) return {};
    base::Result<std::vector<std::string>> keys = w.Keys();
    if (!keys.ok()) {
      Fail(keys.error());
      return {};
    }
    return *keys;
  }
  void Fail(base::Error e) {
    // Later errors are often a result of the first, so a stored one is not overwritten.
    if (!err) err = std::move(e);
  }
  oxbeam1::KID KID(const jsonw::Wrapper& w) { return oxbeam1::KID(String(w)); }
  oxbeam1::SigID SigID(const jsonw::Wrapper& w) { return oxbeam1::SigID(String(w)); }
  oxbeam1::HashMeta HashMeta(const jsonw::Wrapper& w) {
    // Two things can fail: reading the string and parsing its text. If both do, Fail keeps the
    // error from the read.
    base::Result<oxbeam1::HashMeta> h = oxbeam1::HashMetaFromString(String(w));
    if (!h.ok()) {
      Fail(h.error());
      return {};
    }
    return *h;
  }
  std::optional<OxbeamTime> Time(const jsonw::Wrapper& w) {
    // Tested before the members are read, since null here means that the event has no recorded
    // time.
    if (w.IsNil()) return std::nullopt;
    return OxbeamTime{.Unix = Int64(w.AtKey("Unix")), .Chain = Int64(w.AtKey("Chain"))};
  }
  oxbeam1::SigChainLocation Location(const jsonw::Wrapper& w) {
    // Braced initializers run in order, so an error on seqno is recorded ahead of one on seqType.
    return {.Seqno = Int64(w.AtKey("seqno")), .SeqType = static_cast<oxbeam1::SeqType>(Int32(w.AtKey("seqType")))};
  }

  // The reverse of InfoValue. It returns a record even after a failed read; the record is then
  // incomplete, and UnmarshalJSON drops it with everything else when it finds err set.
  ComputedKeyInfoPtr Info(const jsonw::Wrapper& w) {
    auto info = std::make_shared<ComputedKeyInfo>();
    info->KID = KID(w.AtKey("KID"));
    info->Status = Int32(w.AtKey("Status"));
    info->Eldest = Bool(w.AtKey("Eldest"));
    info->Sibkey = Bool(w.AtKey("Sibkey"));
    info->CTime = Int64(w.AtKey("CTime"));
    info->ETime = Int64(w.AtKey("ETime"));
    info->Parent = KID(w.AtKey("Parent"));
    info->Subkey = KID(w.AtKey("Subkey"));
    jsonw::Wrapper dels = w.AtKey("Delegations");
    // The member name is the signature ID and the value is the KID of the key that signed the
    // delegation.
    for (const std::string& sig : Keys(dels)) info->Delegations[oxbeam1::SigID(sig)] = KID(dels.AtKey(sig));
    jsonw::Wrapper list = w.AtKey("DelegationsList");
    if (!list.IsNil()) {
      base::Result<int> n = list.Len();
      if (!n.ok()) Fail(n.error());
      // The loop tests n.ok() before it reads *n, because a failed Len holds no count; the list
      // then stays empty and err is set.
      for (int i = 0; n.ok() && i < *n; ++i) {
        jsonw::Wrapper d = list.AtIndex(i);
        info->DelegationsList.push_back({.KID = KID(d.AtKey("KID")), .SigID = SigID(d.AtKey("SigID"))});
      }
    }
    info->DelegatedAt = Time(w.AtKey("DelegatedAt"));
    info->DelegatedAtHashMeta = HashMeta(w.AtKey("DelegatedAtHashMeta"));
    info->FirstAppearedUnverified = Int64(w.AtKey("FirstAppearedUnverified"));
    info->DelegatedAtSigChainLocation = Location(w.AtKey("DelegatedAtSigChainLocation"));
    info->RevokedAt = Time(w.AtKey("RevokedAt"));
    info->RevokedBy = KID(w.AtKey("RevokedBy"));
    info->RevokedAtHashMeta = HashMeta(w.AtKey("RevokedAtHashMeta"));
    // Null leaves the field without a value, so a key with no revocation location differs from one
    // whose location holds default values.
    if (jsonw::Wrapper l = w.AtKey("RevokedAtSigChainLocation"); !l.IsNil()) {
      info->RevokedAtSigChainLocation = Location(l);
    }
    info->ActivePGPHash = String(w.AtKey("ActivePGPHash"));
    return info;
  }

  std::shared_ptr<Device> DeviceOf(const jsonw::Wrapper& w) {
    auto d = std::make_shared<Device>();
    d->ID = oxbeam1::DeviceID(String(w.AtKey("id")));
    d->Kid = KID(w.AtKey("kid"));
    // Null leaves Description and Status unset instead of storing an empty text or 0. PaperDevices
    // relies on this, as it leaves out a device whose status is unset.
    if (jsonw::Wrapper name = w.AtKey("name"); !name.IsNil()) d->Description = String(name);
    if (jsonw::Wrapper status = w.AtKey("status"); !status.IsNil()) d->Status = Int32(status);
    d->Type = String(w.AtKey("type"));
    d->CTime = Int64(w.AtKey("ctime"));
    d->MTime = Int64(w.AtKey("mtime"));
    return d;
  }

  // Checks no ranges or key IDs itself; UnmarshalJSON compares the generation with the member
  // name.
  oxbeam1::PerUserKey PerUserKeyOf(const jsonw::Wrapper& w) {
    oxbeam1::PerUserKey k;
    k.Gen = Int32(w.AtKey("gen"));
    k.Seqno = Int64(w.AtKey("seqno"));
    k.SigKID = KID(w.AtKey("sigKID"));
    k.EncKID = KID(w.AtKey("encKID"));
    k.SignedByKID = KID(w.AtKey("signedByKID"));
    return k;
  }
};

}  // namespace

// Writes the maps and the version; dirty is not stored. Each signature carries a full copy of its
// key's record, so a key delegated by two signatures appears once under Infos and twice under
// Sigs. UnmarshalJSON joins the copies again.
base::Result<std::string> ComputedKeyInfos::MarshalJSON() const {
  Object infos, sigs, devices, kid_to_device, puks;
  for (const auto& [kid, info] : Infos) infos[kid.String()] = InfoValue(*info);
  for (const auto& [sig, info] : Sigs) sigs[sig.String()] = InfoValue(*info);
  for (const auto& [id, device] : Devices) devices[id.String()] = DeviceValue(*device);
  for (const auto& [kid, id] : KIDToDeviceID) kid_to_device[kid.String()] = Str(id.String());
  // JSON member names are text, so generation 3 is stored under "3".
  for (const auto& [gen, key] : PerUserKeys) puks[std::to_string(gen)] = PerUserKeyValue(key);
  return jsonw::Encode(Obj({{"Version", Int(Version)},
                            {"Infos", Obj(std::move(infos))},
                            {"Sigs", Obj(std::move(sigs))},
                            {"Devices", Obj(std::move(devices))},
                            {"KIDToDeviceID", Obj(std::move(kid_to_device))},
                            {"PerUserKeys", Obj(std::move(puks))}}));
}

base::Result<std::shared_ptr<ComputedKeyInfos>> ComputedKeyInfos::UnmarshalJSON(const jsonw::Wrapper& w) {
  Reader r;
  auto out = std::make_shared<ComputedKeyInfos>();
  // The stored version replaces the current one set by default and is not judged here. Callers can
  // ask IsStaleVersion, which is true for a stored 0 while the current version is 1.
  out->Version = r.Int32(w.AtKey("Version"));
  jsonw::Wrapper infos = w.AtKey("Infos");
  // Infos must be filled before Sigs is read, because the loop over signatures looks its records
  // up here.
  for (const std::string& kid : r.Keys(infos)) out->Infos[oxbeam1::KID(kid)] = r.Info(infos.AtKey(kid));
  // A signature's entry shares the record of the key it delegated.
  jsonw::Wrapper sigs = w.AtKey("Sigs");
  for (const std::string& sig : r.Keys(sigs)) {
    ComputedKeyInfoPtr info = r.Info(sigs.AtKey(sig));
    // The copy under Sigs is parsed to learn its KID, then dropped in favour of the record in
    // Infos. Without this, a later Delegate would update the key's record while older signatures
    // still pointed at a stale one. If Infos lacks the KID, the parsed copy is kept.
    if (auto it = out->Infos.find(info->KID); it != out->Infos.end()) info = it->second;
    out->Sigs[oxbeam1::SigID(sig)] = info;
  }
  jsonw::Wrapper devices = w.AtKey("Devices");
  for (const std::string& id : r.Keys(devices)) out->Devices[oxbeam1::DeviceID(id)] = r.DeviceOf(devices.AtKey(id));
  jsonw::Wrapper kids = w.AtKey("KIDToDeviceID");
  for (const std::string& kid : r.Keys(kids)) out->KIDToDeviceID[oxbeam1::KID(kid)] = oxbeam1::DeviceID(r.String(kids.AtKey(kid)));
  jsonw::Wrapper puks = w.AtKey("PerUserKeys");
  for (const std::string& gen : r.Keys(puks)) {
    oxbeam1::PerUserKey key = r.PerUserKeyOf(puks.AtKey(gen));
    // The name must be the plain decimal form: a key of generation 3 under "3" passes, but under
    // "03" or "4" it fails. If the generation itself could not be read, that earlier error is the
    // one kept.
    if (std::to_string(key.Gen) != gen) r.Fail(base::Errorf("per-user key %s holds generation %d", gen, key.Gen));
    out->PerUserKeys[key.Gen] = key;
  }
  // The single check for all the reads above. On failure the half-filled object is released and
  // only the first error is returned.
  if (r.err) return r.err;
  return out;
}

}  // namespace libob
