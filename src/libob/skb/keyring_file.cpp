/*
 * Moves a user's secret key bundles between a text file and a list in memory, and answers searches
 * on that list. Loading strips line breaks, decodes the base 64 into packets and turns those into
 * bundles; saving goes from bundles to packets to text through WriteTo. Lookups by KID or
 * fingerprint read two maps, while the key family search and the PGP filters walk the list itself.
 * The maps are filled by indexing, so after a bare Load the new bundles can't be looked up until
 * Index has run. Methods ending in Locked, and indexOne, expect their caller to hold the mutex.
 */
#include "libob/skb/keyring_file.h"

#include <algorithm>

#include "base/format.h"
#include "codec/base64.h"
#include "codec/stream.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "libob/errors/login_errors.h"
#include "libob/naclwrap/packet.h"
#include "libob/pgp/key_bundle.h"
#include "libob/users/key_family.h"
#include "libob/util/trace.h"

namespace libob {
namespace {

// Reads what it holds, then reports the end of the stream.
class SpanReader : public codec::Reader {
 public:
  // Borrows the bytes without copying them, so the buffer behind the span must outlive the reader.
  explicit SpanReader(std::span<const uint8_t> data) : data_(data) {}
  size_t Read(std::span<uint8_t> out, base::Error& error) override {
    const size_t n = std::min(out.size(), data_.size());
    std::copy_n(data_.begin(), n, out.begin());
    data_ = data_.subspan(n);
    // The end is reported by the same call that hands out the last bytes, so a caller must use the
    // count even when the error is set. With 5 bytes held and room for 4, the first call gives 4
    // and no error, the second gives 1 and the end.
    if (data_.empty()) error = base::EndOfStream();
    return n;
  }

 private:
  std::span<const uint8_t> data_;
};

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// The packets of a keyring file's text, their hashes unchecked.
base::Result<OxbeamPackets> DecodeKeyringPackets(std::string_view text) {
  base::Bytes decoded;
  TARN_RETURN_IF_ERROR(codec::Base64Decode(WithoutLineBreaks(text), decoded));
  SpanReader reader(decoded.span());
  auto [packets, err] = DecodePacketsUnchecked(reader);
  TARN_RETURN_IF_ERROR(err);
  // A structured binding is not moved implicitly on return, so without the move the packet list
  // would be copied.
  return std::move(packets);
}

// An empty string means that the key has no PGP fingerprint; the indexing and the PGP filters
// below use that as their test for a PGP key.
std::string FingerprintKey(const GenericKey& key) {
  std::optional<PGPFingerprint> fp = GetPGPFingerprintFromGenericKey(&key);
  return fp ? ToIDString(*fp) : std::string();
}

}  // namespace

std::string SKBFilenameForUser(GlobalContext& g, const NormalizedUsername& name) {
  std::string path = g.GetEnv().GetSecretKeyringTemplate();
  const std::string user = name.String();
  // The search resumes after the inserted name, so a name that itself held "%u" would not be
  // expanded again and the loop ends. For "/k/%u/%u.keys" and "bob" the first match is at 3, the
  // next search starts at 6 and finds the second at 7. A template without "%u" gives every user
  // the same path.
  for (size_t at = path.find("%u"); at != std::string::npos; at = path.find("%u", at + user.size())) {
    path.replace(at, 2, user);
  }
  return path;
}

base::Result<std::vector<std::shared_ptr<SecretKeyBundle>>> DecodeSKBKeyringText(std::string_view text,
                                                                                GlobalContext* g) {
  TARN_ASSIGN_OR_RETURN(OxbeamPackets packets, DecodeKeyringPackets(text));
  return ToListOfSKBs(packets, g);
}

// The path is built from the member username_, not from the parameter, which has been moved from
// by then. This relies on username_ being declared before filename_.
SecretKeyringFile::SecretKeyringFile(GlobalContext& g, NormalizedUsername username)
    : Contextified(&g), username_(std::move(username)), filename_(SKBFilenameForUser(g, username_)) {}

std::shared_ptr<SecretKeyringFile> NewSKBKeyringFile(GlobalContext& g, const NormalizedUsername& name) {
  return std::make_shared<SecretKeyringFile>(g, name);
}

base::Result<std::shared_ptr<SecretKeyringFile>> LoadLocalSKBKeyring(const NormalizedUsername& name,
                                                                     GlobalContext& g) {
  if (name.IsNil()) return NoUsernameError();
  std::shared_ptr<SecretKeyringFile> keyring = NewSKBKeyringFile(g, name);
  base::Error err = keyring->LoadAndIndex();
  // A missing file stops LoadAndIndex before it indexes, which does no harm here: the list and
  // both maps of the new keyring are still empty and so agree.
  if (err && !ioutil::IsNotExist(err)) return err;
  return keyring;
}

// Asks the file system and loads nothing. Unlike LoadLocalSKBKeyring, it passes on the not-exist
// error of a missing file.
base::Result<base::Time> StatSKBKeyringMTime(const NormalizedUsername& name, GlobalContext& g) {
  if (name.IsNil()) return NoUsernameError();
  return NewSKBKeyringFile(g, name)->MTime();
}

base::Result<base::Time> SecretKeyringFile::MTime() const {
  TARN_ASSIGN_OR_RETURN(ioutil::FileInfo info, ioutil::Stat(filename_));
  return info.mod_time;
}

void SecretKeyringFile::MarkDirty() {
  std::lock_guard lock(mu_);
  dirty_ = true;
}

bool SecretKeyringFile::IsDirty() {
  std::lock_guard lock(mu_);
  return dirty_;
}

// The list is a copy, so later pushes and removals don't change it, but its pointers lead to the
// same bundles that the keyring holds.
std::vector<std::shared_ptr<SecretKeyBundle>> SecretKeyringFile::Blocks() {
  std::lock_guard lock(mu_);
  return blocks_;
}

base::Error SecretKeyringFile::Load() {
  std::lock_guard lock(mu_);
  return loadLocked();
}

base::Error SecretKeyringFile::Index() {
  std::lock_guard lock(mu_);
  return indexLocked();
}

// One lock covers both steps, so no other thread can look up in the maps between the arrival of a
// new list and its indexing.
base::Error SecretKeyringFile::LoadAndIndex() {
  std::lock_guard lock(mu_);
  TARN_RETURN_IF_ERROR(loadLocked());
  return indexLocked();
}

base::Error SecretKeyringFile::loadLocked() {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ Loading SKB keyring: %s", filename_);
  // The work sits in a lambda so that each early return still reaches the logging below with its
  // error. A failure to read or to decode the packets returns before blocks_ is assigned and
  // leaves the old list in place.
  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(base::Bytes text, ioutil::ReadFile(filename_));
    TARN_ASSIGN_OR_RETURN(OxbeamPackets packets, DecodeKeyringPackets(text.view()));
    // Packets that are not all bundles empty the list.
    base::Result<std::vector<std::shared_ptr<SecretKeyBundle>>> skbs = ToListOfSKBs(packets, GStrict());
    blocks_ = skbs.ok() ? std::move(skbs).value() : std::vector<std::shared_ptr<SecretKeyBundle>>();
    return skbs.error();
  }();
  // A missing file is an ordinary state for a user without local keys, so it is logged at debug
  // level; other failures are warnings.
  if (err && ioutil::IsNotExist(err)) {
    log.Debug("| Oxbeam secret keyring doesn't exist: %s", filename_);
  } else if (err) {
    log.Warning("Error opening %s: %s", filename_, err);
  }
  log.Debug("- Loaded SKB keyring: %s -> %s", filename_, ErrToOk(err));
  return err;
}

// The public key is decoded first, so a bundle that fails here enters neither map. A PGP bundle
// gets an entry in both maps, others in the KID map alone.
base::Error SecretKeyringFile::indexOne(const std::shared_ptr<SecretKeyBundle>& skb) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, skb->GetPubKey());
  if (std::string fp = FingerprintKey(*key); !fp.empty()) fpIndex_[fp] = skb;
  kidIndex_[key->GetKID().String()] = skb;
  return {};
}

// Adds and overwrites entries but removes none, so a caller that drops bundles must clear the maps
// first. After a failure, the entries of the bundles before the bad one remain.
base::Error SecretKeyringFile::indexLocked() {
  for (const std::shared_ptr<SecretKeyBundle>& skb : blocks_) TARN_RETURN_IF_ERROR(indexOne(skb));
  G().GetLog()->Debug("| Indexed %d secret keys", blocks_.size());
  return {};
}

std::shared_ptr<SKB> SecretKeyringFile::LookupByKid(const oxbeam1::KID& kid) {
  std::lock_guard lock(mu_);
  auto it = kidIndex_.find(kid.String());
  return it == kidIndex_.end() ? nullptr : it->second;
}

std::shared_ptr<SecretKeyBundle> SecretKeyringFile::LookupByFingerprint(const PGPFingerprint& fp) {
  std::lock_guard lock(mu_);
  auto it = fpIndex_.find(ToIDString(fp));
  return it == fpIndex_.end() ? nullptr : it->second;
}

// The order of kids decides, not the order in the file: with two indexed KIDs, the bundle of the
// one listed first is returned.
std::shared_ptr<SecretKeyBundle> SecretKeyringFile::FindSecretKey(const std::vector<oxbeam1::KID>& kids) {
  std::lock_guard lock(mu_);
  for (const oxbeam1::KID& kid : kids) {
    auto it = kidIndex_.find(kid.String());
    if (it != kidIndex_.end()) return it->second;
  }
  return nullptr;
}

bool SecretKeyringFile::HasPGPKeys() {
  std::lock_guard lock(mu_);
  return !fpIndex_.empty();
}

// Returns the bundles that pass three tests in turn: a PGP key when a PGP key is asked for, a
// match with the query, and the role of sibkey in the family. For other key types the result is
// empty. Bundles that share a KID can each appear, since the list is walked and not the map.
std::vector<std::shared_ptr<SKB>> SecretKeyringFile::SearchWithComputedKeyFamily(const ComputedKeyFamily& family,
                                                                                const SecretKeyArg& arg) {
  std::lock_guard lock(mu_);
  logger::Logger& log = *G().GetLog();
  std::optional<oxbeam1::KID> last;
  log.Debug("+ SKBKeyringFile.SearchWithComputedKeyFamily");
  log.Debug("| Searching %d possible blocks", blocks_.size());
  std::vector<std::shared_ptr<SKB>> out;
  // Walks from the newest bundle to the oldest. The test compares before it decrements, so a size
  // of 3 visits 2, 1, 0 and an empty list visits nothing.
  for (size_t i = blocks_.size(); i-- > 0;) {
    log.Debug("| trying key index# -> %d", i);
    base::Result<std::shared_ptr<GenericKey>> key = blocks_[i]->GetPubKey();
    if (!key.ok() || *key == nullptr) {
      log.Debug("| failed --> %v", key.error());
      continue;
    }
    // Kept for the closing log line: it ends as the KID of the last bundle examined, whether or
    // not that one matched.
    last = (*key)->GetKID();
    const KeyRole role = family.GetKeyRole(*last);
    log.Debug("| Checking KID: %s -> %d", last->String(), static_cast<int>(role));
    if (dynamic_cast<const PGPKeyBundle*>(key->get()) == nullptr || arg.KeyType != SecretKeyType::kPGPKey) {
      log.Debug("| Skipped, doesn't match type=%s", SecretKeyTypeName(arg.KeyType));
    } else if (!KeyMatchesQuery(**key, arg.KeyQuery, arg.ExactMatch)) {
      log.Debug("| Skipped, doesn't match query=%s", arg.KeyQuery);
    } else if (role != KeyRole::kSibkey) {
      log.Debug("| Skipped, active=%d", static_cast<int>(role));
    } else {
      out.push_back(blocks_[i]);
    }
  }
  log.Debug("- SKBKeyringFile.SearchWithComputedKeyFamily -> %s\n", last ? last->String() : "<nil>");
  return out;
}

// A public key that does not decode fails the whole call, whereas SearchWithComputedKeyFamily
// skips such a bundle.
base::Result<std::vector<std::shared_ptr<SecretKeyBundle>>> SecretKeyringFile::AllPGPBlocks() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<SecretKeyBundle>> out;
  for (const std::shared_ptr<SecretKeyBundle>& skb : blocks_) {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, skb->GetPubKey());
    if (!FingerprintKey(*key).empty()) out.push_back(skb);
  }
  return out;
}

// Takes no lock itself, because AllPGPBlocks does and a std::mutex must not be locked twice by one
// thread.
base::Result<size_t> SecretKeyringFile::CountPGPBlocks() {
  TARN_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<SecretKeyBundle>> blocks, AllPGPBlocks());
  return blocks.size();
}

base::Error SecretKeyringFile::RemoveAllPGPBlocks() {
  std::lock_guard lock(mu_);
  // The survivors are gathered aside, so a key that fails to decode returns with the list, the
  // maps and the flag unchanged.
  std::vector<std::shared_ptr<SecretKeyBundle>> kept;
  for (const std::shared_ptr<SecretKeyBundle>& skb : blocks_) {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, skb->GetPubKey());
    if (FingerprintKey(*key).empty()) kept.push_back(skb);
  }
  blocks_ = std::move(kept);
  fpIndex_.clear();
  kidIndex_.clear();
  // The error is held back until the flag is set, because the list has already changed even if
  // indexing fails.
  base::Error err = indexLocked();
  dirty_ = true;
  return err;
}

base::Error SecretKeyringFile::Push(std::shared_ptr<SecretKeyBundle> skb) {
  // The key is checked before anything changes, so a refused bundle leaves the keyring clean and
  // the list as it was.
  base::Result<std::shared_ptr<GenericKey>> key = skb->GetPubKey();
  if (!key.ok()) return base::Errorf("Failed to get pubkey: %s", key.error());
  std::lock_guard lock(mu_);
  dirty_ = true;
  blocks_.push_back(skb);
  return indexOne(skb);
}

// If the write fails, the bundle stays in the list and the maps, and a later Save tries again.
base::Error SecretKeyringFile::PushAndSave(std::shared_ptr<SecretKeyBundle> skb) {
  TARN_RETURN_IF_ERROR(Push(std::move(skb)));
  return Save();
}

base::Error SecretKeyringFile::Save() {
  std::lock_guard lock(mu_);
  return saveLocked();
}

// The caller's lock spans the write and the clearing of the flag. Otherwise a bundle pushed in
// between would be marked as saved without being in the file.
base::Error SecretKeyringFile::saveLocked() {
  if (!dirty_) return {};
  TARN_RETURN_IF_ERROR(SafeWriteToFile(*G().GetLog(), *this, 0));
  dirty_ = false;
  G().GetLog()->Debug("Updated keyring %s", filename_);
  return {};
}

// Must not lock mu_: saveLocked already holds it when it passes this object to the writer.
// Everything is encoded before the first write, so a bundle that can't be turned into a packet
// leaves the sink untouched.
base::Result<int64_t> SecretKeyringFile::WriteTo(ByteSink& w) const {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ WriteTo");
  // The destructor logs the exit on each return path, including those hidden in the macros.
  struct Exit {
    logger::Logger& log;
    ~Exit() { log.Debug("- WriteTo"); }
  } exit{log};
  OxbeamPackets packets;
  packets.reserve(blocks_.size());
  for (const std::shared_ptr<SecretKeyBundle>& skb : blocks_) {
    TARN_ASSIGN_OR_RETURN(OxbeamPacket packet, skb->ToPacket());
    packets.push_back(std::move(packet));
  }
  base::Result<base::Bytes> encoded = Encode(packets);
  if (!encoded.ok()) {
    log.Warning("Encoding problem: %s", encoded.error());
    return encoded.error();
  }
  const std::string text = codec::Base64Encode(encoded->span());
  TARN_RETURN_IF_ERROR(w.Write(base::AsBytes(text)).error());
  return int64_t{0};
}

}  // namespace libob
