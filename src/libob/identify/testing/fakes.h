// Fakes of what an identify reaches, for its tests: a user with set keys and
// table, a UI that records its calls, a program source, sig hints, and a
// registry whose services check proofs with scripted outcomes.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libob/identify/identify_ui.h"
#include "libob/identify/identify_user.h"
#include "libob/idtable/sig_hints_view.h"
#include "libob/services/base_service_type.h"
#include "libob/services/proof_checker.h"
#include "libob/services/service_type.h"
#include "pvl/program.h"

namespace libob::testing {

// A user made of plain public fields that a test fills in before the identify reads them. A
// default one has no keys and a null table, which stands for a user without an identity table.
class FakeIdentifyUser : public IdentifyUser {
 public:
  oxbeam1::KID GetEldestKID() const override { return eldest; }
  std::vector<oxbeam1::KID> GetActivePGPKIDs(bool sibkeys_only) const override {
    // The list for sibkeys_only = false is empty, so code that asks for the wrong kind of keys
    // finds none of those the test has set.
    return sibkeys_only ? pgpSibkeys : std::vector<oxbeam1::KID>{};
  }
  std::optional<PGPFingerprint> GetPGPFingerprint(const oxbeam1::KID& kid) const override {
    auto it = fingerprints.find(kid);
    if (it == fingerprints.end()) return std::nullopt;
    return it->second;
  }
  std::shared_ptr<IdentityTable> GetIDTable() const override { return table; }

  oxbeam1::KID eldest;
  std::vector<oxbeam1::KID> pgpSibkeys;
  std::map<oxbeam1::KID, PGPFingerprint> fingerprints;
  std::shared_ptr<IdentityTable> table;
};

// Records "crypto <address>", "web <value>" and "social <value>"; the call
// named in `fail` (by the same text) gets `error`.
class RecordingIdentifyUI : public IdentifyUI {
 public:
  base::Error DisplayCryptocurrency(const oxbeam1::Cryptocurrency& c) override { return Record("crypto " + c.Address); }
  base::Error FinishSocialProofCheck(const oxbeam1::RemoteProof& proof, const oxbeam1::LinkCheckResult& r) override {
    return Record("social " + proof.Value, r);
  }
  base::Error FinishWebProofCheck(const oxbeam1::RemoteProof& proof, const oxbeam1::LinkCheckResult& r) override {
    return Record("web " + proof.Value, r);
  }

  std::vector<std::string> Calls() const {
    // The list is copied out under the lock, so a caller can go through it while other checks are
    // still reporting.
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::map<std::string, oxbeam1::LinkCheckResult> Results() const {
    std::lock_guard<std::mutex> lock(mu_);
    return results_;
  }

  // Read and written outside the lock by tests, so set both before the checks start; Record reads
  // them from several tasks.
  std::string fail;
  base::Error error;

 private:
  // The call is recorded before the failure is decided, so a failing call appears in Calls() too.
  // Results are kept by the call's text, and a repeated call replaces the earlier result, while
  // the list of calls keeps both.
  base::Error Record(const std::string& call, std::optional<oxbeam1::LinkCheckResult> r = std::nullopt) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
    if (r) results_[call] = *r;
    return call == fail ? error : base::Error();
  }

  // Mutable so that the const readers above can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, oxbeam1::LinkCheckResult> results_;
};

class FakePvlSource : public PvlSource {
 public:
  base::Result<pvl::PvlUnparsed> GetPVL(const base::Context&) override {
    // A set error takes the place of the program; otherwise the same empty JSON object is
    // returned, under a hash that a test may change.
    if (error) return error;
    return pvl::PvlUnparsed{.Hash = hash, .Pvl = "{}"};
  }
  std::string hash = "kit-hash";
  base::Error error;
};

// Hints held in a map by the sig ID's string. Refreshing and storing succeed without doing
// anything, so what Add has put in stays as it was.
class FakeSigHints : public UserSigHints {
 public:
  int Version() const override { return 1; }
  base::Error RefreshWith(const base::Context&, const jsonw::Wrapper&) override { return {}; }
  base::Error Store(const base::Context&) override { return {}; }
  bool IsDirty() const override { return false; }
  std::optional<SigHint> Lookup(const oxbeam1::SigID& id) const override {
    auto it = hints.find(id.String());
    if (it == hints.end()) return std::nullopt;
    return it->second;
  }
  // A hint for the sig ID with an API URL of "api:" and the ID.
  void Add(const std::string& sig_id) {
    SigHint hint;
    hint.sigID = oxbeam1::SigID(sig_id);
    hint.apiURL = "api:" + sig_id;
    // A second hint for the same sig ID replaces the first.
    hints[sig_id] = hint;
  }
  std::map<std::string, SigHint> hints;
};

// What the checkers of a FakeServices registry answer, by the proof's display
// string, and what they were asked.
struct CheckScript {
  // Guards the three maps, since checks of several proofs may run at once. The counter is atomic
  // and needs no lock; torError is read without one, so it must be set before the checks begin.
  std::mutex mu;
  std::map<std::string, base::Error> outcomes;  // absent: the proof holds
  std::map<std::string, ProofCheckerMode> modes;
  std::map<std::string, std::string> apiURLs;
  std::atomic<int> checks{0};
  base::Error torError;
};

class ScriptedChecker : public ProofChecker {
 public:
  ScriptedChecker(std::shared_ptr<CheckScript> script, std::shared_ptr<const ProofLink> link)
      : script_(std::move(script)), link_(std::move(link)) {}
  base::Error CheckStatus(const ProofContext&, const pvl::CheckEnv&, std::string_view api_url, ProofCheckerMode mode,
                          const pvl::PvlUnparsed&) const override {
    // Counts runs, not proofs: a proof checked twice adds 2 here, while modes and apiURLs keep
    // just its latest values.
    script_->checks++;
    std::lock_guard<std::mutex> lock(script_->mu);
    const std::string name = link_->ToDisplayString();
    script_->modes[name] = mode;
    // Stored as a string of its own, because the view may point to a buffer that is gone once the
    // call returns.
    script_->apiURLs[name] = std::string(api_url);
    auto it = script_->outcomes.find(name);
    return it == script_->outcomes.end() ? base::Error() : it->second;
  }
  base::Error GetTorError() const override { return script_->torError; }

 private:
  std::shared_ptr<CheckScript> script_;
  std::shared_ptr<const ProofLink> link_;
};

// A service known by a single key that leaves names as they are and accepts the text of a proof.
// The outcome of a check is decided by the script, which is handed on to each checker it makes.
class ScriptedService : public BaseServiceType {
 public:
  ScriptedService(std::string key, std::shared_ptr<CheckScript> script)
      : key_(std::move(key)), script_(std::move(script)) {}
  std::vector<std::string> AllStringKeys() const override { return {key_}; }
  base::Error CheckProofText(std::string_view, const oxbeam1::SigID&, std::string_view) const override { return {}; }
  std::string DisplayName(std::string_view username) const override { return std::string(username); }
  std::string GetPrompt() const override { return key_; }
  std::string GetTypeName() const override { return key_; }
  base::Result<std::string> NormalizeRemoteName(const ProofContext&, std::string_view name) const override {
    return std::string(name);
  }
  base::Result<std::string> NormalizeUsername(std::string_view name) const override { return std::string(name); }
  Markup PostInstructions(std::string_view) const override { return NewMarkup(""); }
  std::shared_ptr<ProofChecker> MakeProofChecker(std::shared_ptr<const ProofLink> link) const override {
    return std::make_shared<ScriptedChecker>(script_, std::move(link));
  }

 private:
  std::string key_;
  std::shared_ptr<CheckScript> script_;
};

// One scripted service per given table key; other keys have none.
class FakeServices : public ExternalServicesCollector {
 public:
  FakeServices(const std::vector<std::string>& keys, std::shared_ptr<CheckScript> script) {
    // The services share one script, so the counter runs across them and outcomes are told apart
    // by the proof's display string. A key given twice still yields one service.
    for (const std::string& key : keys) services_[key] = std::make_shared<ScriptedService>(key, script);
  }
  std::shared_ptr<const ServiceType> GetServiceType(std::string_view key) const override {
    // The map compares std::string keys, so the view has to be turned into a string for the
    // lookup.
    auto it = services_.find(std::string(key));
    return it == services_.end() ? nullptr : it->second;
  }
  // The argument is ignored, and the keys come out sorted by the map and not in the order given to
  // the constructor.
  std::vector<std::string> ListProofCheckers(std::string_view) const override {
    std::vector<std::string> out;
    for (const auto& [key, service] : services_) out.push_back(key);
    return out;
  }

 private:
  std::map<std::string, std::shared_ptr<const ServiceType>> services_;
};

}  // namespace libob::testing
