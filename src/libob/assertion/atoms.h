// The atom kinds of assertions. Each holds a lower-case key and a value; the
// kind is chosen by the key (see ParseAssertionURLKeyValue).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libob/assertion/expression.h"

namespace libob {

// The defaults that every kind shares.
class AssertionURLBase : public AssertionURL {
 public:
  AssertionURLBase(std::string key, std::string value) : Key(std::move(key)), Value(std::move(value)) {}

  std::vector<AssertionURLPtr> CollectUrls(std::vector<AssertionURLPtr> urls) const override;
  bool HasOr() const override { return false; }
  bool MatchSet(const ProofSet& proofs) const override;
  bool NeedsParens() const override { return false; }
  // "value@key".
  std::string String() const override;

  std::string CacheKey() const override { return Key + ":" + Value; }
  const std::string& GetKey() const override { return Key; }
  const std::string& GetValue() const override { return Value; }
  bool IsFingerprint() const override { return false; }
  bool IsOxbeam() const override { return false; }
  bool IsRemote() const override { return false; }
  bool IsSocial() const override { return false; }
  bool IsTeamID() const override { return false; }
  bool IsTeamName() const override { return false; }
  bool IsUID() const override { return false; }
  std::vector<std::string> Keys() const override { return {Key}; }
  // The proof's value, lower-cased, equals this atom's.
  bool MatchProof(const Proof& proof) const override;
  std::pair<std::string, std::string> ToKeyValuePair() const override { return {Key, Value}; }
  // Under the atom's own key.
  base::Result<AssertionLookup> ToLookup() const override { return AssertionLookup{Key, Value}; }
  oxbeam1::TeamID ToTeamID() const override { return {}; }
  oxbeam1::TeamName ToTeamName() const override { return {}; }
  oxbeam1::UID ToUID() const override { return {}; }

  std::string Key;
  std::string Value;
};

// A user of the system's own service; written as the bare name.
class AssertionOxbeam : public AssertionURLBase {
 public:
  using AssertionURLBase::AssertionURLBase;
  base::Result<AssertionURLPtr> CheckAndNormalize(const AssertionContext* ctx) const override;
  bool IsOxbeam() const override { return true; }
  std::string String() const override { return Value; }
  base::Result<AssertionLookup> ToLookup() const override { return AssertionLookup{"username", Value}; }
};

class AssertionUID : public AssertionURLBase {
 public:
  using AssertionURLBase::AssertionURLBase;
  base::Result<AssertionURLPtr> CheckAndNormalize(const AssertionContext* ctx) const override;
  bool IsUID() const override { return true; }
  oxbeam1::UID ToUID() const override;

  oxbeam1::UID uid;
};

class AssertionTeamID : public AssertionURLBase {
 public:
  using AssertionURLBase::AssertionURLBase;
  base::Result<AssertionURLPtr> CheckAndNormalize(const AssertionContext* ctx) const override;
  bool IsTeamID() const override { return true; }
  oxbeam1::TeamID ToTeamID() const override;

  oxbeam1::TeamID tid;
};

class AssertionTeamName : public AssertionURLBase {
 public:
  using AssertionURLBase::AssertionURLBase;
  base::Result<AssertionURLPtr> CheckAndNormalize(const AssertionContext* ctx) const override;
  bool IsTeamName() const override { return true; }
  oxbeam1::TeamName ToTeamName() const override;

  oxbeam1::TeamName name;
};

// The value of a host atom, lower-cased, or why it is no host.
base::Result<std::string> CheckHostValue(std::string_view key, std::string_view value);

// A host proven by DNS, HTTP or HTTPS.
template <typename Self>
class AssertionHostBase : public AssertionURLBase {
 public:
  using AssertionURLBase::AssertionURLBase;
  base::Result<AssertionURLPtr> CheckAndNormalize(const AssertionContext*) const override {
    base::Result<std::string> host = CheckHostValue(Key, Value);
    if (!host.ok()) return host.error();
    auto out = std::make_shared<Self>(static_cast<const Self&>(*this));
    out->Value = std::move(host).value();
    return AssertionURLPtr(out);
  }
  bool IsRemote() const override { return true; }
};

// Any of the three host proofs.
class AssertionWeb : public AssertionHostBase<AssertionWeb> {
 public:
  using AssertionHostBase::AssertionHostBase;
  std::vector<std::string> Keys() const override { return {"dns", "http", "https"}; }
};

// An HTTP or HTTPS proof.
class AssertionHTTP : public AssertionHostBase<AssertionHTTP> {
 public:
  using AssertionHostBase::AssertionHostBase;
  std::vector<std::string> Keys() const override { return {"http", "https"}; }
};

class AssertionHTTPS : public AssertionHostBase<AssertionHTTPS> {
 public:
  using AssertionHostBase::AssertionHostBase;
};

class AssertionDNS : public AssertionHostBase<AssertionDNS> {
 public:
  using AssertionHostBase::AssertionHostBase;
};

// A PGP fingerprint or a suffix of one, in lower-case hex.
class AssertionFingerprint : public AssertionURLBase {
 public:
  using AssertionURLBase::AssertionURLBase;
  base::Result<AssertionURLPtr> CheckAndNormalize(const AssertionContext* ctx) const override;
  bool IsFingerprint() const override { return true; }
  // The proof's value, lower-cased, ends with this atom's.
  bool MatchProof(const Proof& proof) const override;
  // By the full fingerprint (40 digits) or a suffix of 4 to 39.
  base::Result<AssertionLookup> ToLookup() const override;
};

// A user on a social proof service, named by the service's key.
class AssertionSocial : public AssertionURLBase {
 public:
  using AssertionURLBase::AssertionURLBase;
  // Without a context no service is known.
  base::Result<AssertionURLPtr> CheckAndNormalize(const AssertionContext* ctx) const override;
  bool IsRemote() const override { return true; }
  bool IsSocial() const override { return true; }
};

struct KeyValuePair {
  std::string key;
  std::string value;
};

// "key:value", "key://value" or "value@key"; otherwise the whole text is the
// value and the key is empty. The key comes back lower-cased.
base::Result<KeyValuePair> parseToKVPair(std::string_view text);

// The atom of a key and value, checked and normalised. An empty key is an
// error when strict and "oxbeam" otherwise; an unknown key names a social
// service. A null context knows no social service.
base::Result<AssertionURLPtr> ParseAssertionURLKeyValue(const AssertionContext* ctx, std::string_view key,
                                                        std::string_view value, bool strict);
base::Result<AssertionURLPtr> ParseAssertionURL(const AssertionContext* ctx, std::string_view text, bool strict);

}  // namespace libob
