/*
 * Turns payload text and stored JSON records into merkle roots and writes them back.
 * NewMerkleRootFromJSON takes the payload text out of a record and passes it to
 * NewMerkleRootPayloadFromJSONString, which keeps the text verbatim beside the fields read from
 * it. ToJSON writes that kept text rather than the fields, so a root read back has the same
 * ShortHash. Store saves what ToJSON gives.
 */
#include "libob/merkle/merkle_root.h"

#include "base/format.h"
#include "jsonw/numbers.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"

namespace libob {
namespace {

bool Absent(const jsonw::Wrapper& w) { return w.GetDataOrNil().IsNull(); }

// A missing or null value leaves `out` empty. An empty string counts as present: the reader
// succeeds without writing, so `out` then holds a default-constructed hash.
template <typename H>
base::Error ReadOptional(const jsonw::Wrapper& w, std::optional<H>* out,
                         base::Error (*read)(const jsonw::Wrapper&, H*)) {
  if (Absent(w)) return {};
  H h;
  TARN_RETURN_IF_ERROR(read(w, &h));
  *out = h;
  return {};
}

}  // namespace

base::Result<MerkleRootPayload> NewMerkleRootPayloadFromJSONString(std::string_view text) {
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper w, jsonw::Wrapper::Unmarshal(text));
  MerkleRootPayload out;
  // ShortHash digests these bytes, so they must never be rebuilt from the fields: a change in
  // spacing or key order would give another hash.
  out.packed = std::string(text);
  MerkleRootPayloadUnpacked& u = out.unpacked;
  jsonw::Wrapper body = w.AtKey("body");
  TARN_RETURN_IF_ERROR(ReadOptional(body.AtKey("legacy_uid_root"), &u.LegacyUIDRoot, &ReadNodeHashShort));
  TARN_RETURN_IF_ERROR(ReadOptional(body.AtKey("prev"), &u.Prev, &ReadNodeHashLong));
  TARN_RETURN_IF_ERROR(ReadOptional(body.AtKey("root"), &u.Root, &ReadNodeHashLong));
  if (jsonw::Wrapper s = body.AtKey("seqno"); !Absent(s)) {
    TARN_ASSIGN_OR_RETURN(u.Seqno, s.GetInt64());
  }
  if (jsonw::Wrapper skips = body.AtKey("skips"); !Absent(skips)) {
    TARN_ASSIGN_OR_RETURN(std::vector<std::string> keys, skips.Keys());
    SkipTable table;
    for (const std::string& key : keys) {
      // JSON object keys are text, so "15" becomes the number 15 here. One bad key or hash fails
      // the whole payload.
      TARN_ASSIGN_OR_RETURN(int64_t seqno, jsonw::ParseInt64(key));
      NodeHashAny h;
      TARN_RETURN_IF_ERROR(ReadNodeHashAny(skips.AtKey(key), &h));
      table[seqno] = h;
    }
    // Set even when there were no keys: `"skips": {}` gives a present but empty table, for which
    // HasSkips is false and SkipToSeqno still returns a value.
    u.Skips = std::move(table);
  }
  if (jsonw::Wrapper p = body.AtKey("pvl_hash"); !Absent(p)) {
    TARN_ASSIGN_OR_RETURN(u.PvlHash, p.GetString());
  }
  // Read from the top level, not from `body` like the other fields.
  if (jsonw::Wrapper c = w.AtKey("ctime"); !Absent(c)) {
    TARN_ASSIGN_OR_RETURN(u.Ctime, c.GetInt64());
  }
  return out;
}

// A returned value does not mean an entry was found. With entries for 8 and 12, asking for 9 gives
// a hash whose IsNil is true.
std::optional<NodeHashAny> MerkleRoot::SkipToSeqno(oxbeam1::Seqno s) const {
  const std::optional<SkipTable>& skips = payload_->unpacked.Skips;
  if (!skips) return std::nullopt;
  auto it = skips->find(s);
  return it == skips->end() ? NodeHashAny() : it->second;
}

bool MerkleRoot::HasSkips() const {
  const std::optional<SkipTable>& skips = payload_->unpacked.Skips;
  return skips && !skips->empty();
}

base::Result<jsonw::Wrapper> MerkleRoot::ToJSON() const {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  TARN_RETURN_IF_ERROR(out.SetKey("sigs", sigs_));
  TARN_RETURN_IF_ERROR(out.SetKey("payload_json", jsonw::Wrapper::NewString(payload_->packed)));
  // Zero stands for "no fetch time"; NewMerkleRootFromJSON leaves the time unset when it reads 0.
  TARN_RETURN_IF_ERROR(out.SetKey("fetched_ns", jsonw::Wrapper::NewInt64(fetched_.IsZero() ? 0 : fetched_.UnixNano())));
  return out;
}

base::Result<jsonw::Wrapper> MerkleRoot::ToSigJSON() const {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  TARN_RETURN_IF_ERROR(out.SetKey("seqno", jsonw::Wrapper::NewInt64(Seqno())));
  TARN_RETURN_IF_ERROR(out.SetKey("ctime", jsonw::Wrapper::NewInt64(Ctime())));
  // "hash" is the tree root named in the payload, empty if there is none; "hash_meta" is the
  // SHA-256 of the payload text itself.
  TARN_RETURN_IF_ERROR(out.SetKey("hash", jsonw::Wrapper::NewString(RootHash() ? RootHash()->String() : "")));
  TARN_RETURN_IF_ERROR(out.SetKey("hash_meta", jsonw::Wrapper::NewString(ShortHash().String())));
  return out;
}

base::Error MerkleRoot::Store(bool is_first_skip) const {
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper record, ToJSON());
  std::vector<DbKey> aliases = {DbKey{ObjTypeLookupMerkleRoot, "HEAD"}};
  if (is_first_skip) aliases.push_back(DbKey{ObjTypeLookupMerkleRoot, "FIRST-SKIP"});
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  return db->Put(DbKey{ObjTypeMerkleRoot, base::Format("%d", Seqno())}, aliases, record);
}

base::Result<std::shared_ptr<MerkleRoot>> NewMerkleRootFromJSON(const jsonw::Wrapper& w, GlobalContext& g) {
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper sigs, w.AtKey("sigs").ToDictionary());
  TARN_ASSIGN_OR_RETURN(std::string text, w.AtKey("payload_json").GetString());
  TARN_ASSIGN_OR_RETURN(MerkleRootPayload payload, NewMerkleRootPayloadFromJSONString(text));
  base::Time fetched;
  // Unlike the signatures and payload, this value may be missing or unreadable without failing the
  // load.
  if (base::Result<int64_t> ns = w.AtKey("fetched_ns").GetInt64(); ns.ok() && *ns != 0) {
    fetched = base::Time::FromUnixNano(*ns).Local();
  }
  return std::make_shared<MerkleRoot>(&g, sigs, std::make_shared<const MerkleRootPayload>(std::move(payload)),
                                      fetched);
}

}  // namespace libob
