// The index of the keys that the user's GPG program holds, built from its
// colon-separated listing: the usable primary keys in display order, with
// lookups by e-mail, fingerprint and 64-bit key ID (all ignoring case) and
// the rows of the table the user picks a key from.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "libob/globals/global_context.h"
#include "libob/globals/utilities.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "libob/pgp/identity.h"
#include "libob/util/io.h"
#include "protocol/oxbeam1/common.h"

namespace libob {

// One line of the listing: its fields and its number, counting from 1.
struct GpgIndexLine {
  std::vector<std::string> v;
  int lineno = 0;

  size_t Len() const { return v.size(); }
  const std::string& At(size_t i) const { return v.at(i); }
  // A "pub" or "sec" line.
  bool IsNewKey() const;
};

// Trims the ends and splits at every ":".
GpgIndexLine ParseLine(std::string_view text, int lineno);

// What a key line ("pub", "sec", "sub", "ssb") gives.
struct GpgBaseKey {
  std::string Type;
  std::string Trust;
  int Bits = 0;
  int Algo = 0;
  std::string ID64;
  int64_t Created = 0;  // seconds since 1970
  int64_t Expires = 0;  // seconds since 1970; 0 for never
  std::optional<PGPFingerprint> fingerprint;

  // Needs 12 fields; dates are seconds since 1970 or year-month-day (UTC).
  base::Error ParseBase(const GpgIndexLine& line);
  void SetFingerprint(const PGPFingerprint& fp) { fingerprint = fp; }
  // "R", "D", "E" or "?".
  std::string AlgoString() const;
  // Year-month-day in the local time zone.
  std::string CreatedString() const;
  // "never", or year-month-day in the local time zone.
  std::string ExpirationString() const;
};

using GpgSubKey = GpgBaseKey;

class GpgPrimaryKey : public Contextified, public GpgBaseKey {
 public:
  explicit GpgPrimaryKey(GlobalContext* g) : Contextified(g) {}
  GpgPrimaryKey(const GpgPrimaryKey&) = delete;
  GpgPrimaryKey& operator=(const GpgPrimaryKey&) = delete;

  // The key's own line: its fields, then the user ID it may carry.
  base::Error Parse(const GpgIndexLine& line);
  // A line inside the key.
  base::Error AddLine(const GpgIndexLine& line);
  base::Error AddUID(const GpgIndexLine& line);
  // Sets the fingerprint of the subkey read last, or of the key itself.
  base::Error AddFingerprint(const GpgIndexLine& line);
  base::Error AddSubkey(const GpgIndexLine& line);

  // Not revoked and not expired (an expired key is logged).
  bool IsValid() const;
  std::optional<PGPFingerprint> GetFingerprint() const { return fingerprint; }
  std::vector<std::string> GetEmails() const;
  // The key IDs of the key's and its subkeys' fingerprints.
  std::vector<std::string> GetAllID64s() const;
  std::vector<oxbeam1::PGPIdentity> GetPGPIdentities() const;
  // "(n)", bits and algorithm, key ID, expiry, then the e-mails.
  std::vector<std::string> ToRow(int number) const;

  std::vector<std::shared_ptr<GpgSubKey>> subkeys;
  std::vector<std::shared_ptr<Identity>> identities;

 private:
  GpgBaseKey* top_ = this;  // where the next fingerprint goes
};

using GpgPrimaryKeyPtr = std::shared_ptr<GpgPrimaryKey>;

// Lists of keys under lower-cased texts, in the order they were added.
class BucketDict {
 public:
  void Add(std::string_view key, GpgPrimaryKeyPtr value);
  std::vector<GpgPrimaryKeyPtr> Get(std::string_view key) const;
  // None for no entry; GpgError for more than one.
  base::Result<GpgPrimaryKeyPtr> Get0Or1(std::string_view key) const;

 private:
  std::map<std::string, std::vector<GpgPrimaryKeyPtr>> d_;
};

class GpgKeyIndex {
 public:
  size_t Len() const { return Keys.size(); }
  // More identities first; then a key that never expires; then the later expiry.
  bool Less(size_t i, size_t j) const;
  void Sort();
  void IndexKey(const GpgPrimaryKeyPtr& key);
  // Indexes the key when it is valid.
  void PushElement(const GpgPrimaryKeyPtr& key);
  std::vector<PGPFingerprint> AllFingerprints() const;
  // Each call gives the next key's row, numbered from 1; then an empty list.
  std::function<std::vector<std::string>()> GetRowFunc() const;

  std::vector<GpgPrimaryKeyPtr> Keys;
  BucketDict Emails;
  BucketDict Fingerprints;
  BucketDict ID64s;
};

// The index, the warnings about lines skipped, and the error that stopped
// the listing (the keys before it stay in the index).
struct GpgIndexResult {
  std::shared_ptr<GpgKeyIndex> index;
  Warnings warnings;
  base::Error err;
};

GpgIndexResult ParseGpgIndexStream(GlobalContext* g, ByteSource& stream);

// Each distinct text once, lower-cased, in no set order.
std::vector<std::string> Uniquify(const std::vector<std::string>& texts);

}  // namespace libob
