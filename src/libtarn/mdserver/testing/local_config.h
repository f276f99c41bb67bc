// A local metadata server's configuration for tests: the fake clock, the
// test codec and crypto, a session that a test can switch or fail, and a
// team checker over fixed members. Safe to use from many tasks.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/clock.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "logger/single_context.h"
#include "tarncrypto/signing.h"

namespace libtarn::testing {

class FakeSessionGetter : public CurrentSessionGetter {
 public:
  explicit FakeSessionGetter(SessionInfo session) : session_(std::move(session)) {}
  base::Result<SessionInfo> GetCurrentSession(const base::Context&) override {
    std::lock_guard lock(mu_);
    if (fail_) return fail_;
    return session_;
  }
  void Set(SessionInfo session) {
    std::lock_guard lock(mu_);
    session_ = std::move(session);
  }
  void Fail(base::Error err) {
    std::lock_guard lock(mu_);
    fail_ = std::move(err);
  }

 private:
  std::mutex mu_;
  SessionInfo session_;
  base::Error fail_;
};

// Team members by user ID text; writers are readers too.
class FixedTeamChecker : public TeamMembershipChecker {
 public:
  base::Result<bool> IsTeamReader(const base::Context&, const oxbeam1::TeamID&, const oxbeam1::UID& uid) override {
    return readers.count(uid.String()) > 0 || writers.count(uid.String()) > 0;
  }
  base::Result<bool> IsTeamWriter(const base::Context&, const oxbeam1::TeamID&, const oxbeam1::UID& uid,
                                  const tarncrypto::VerifyingKey&) override {
    return writers.count(uid.String()) > 0;
  }
  std::set<std::string> readers;
  std::set<std::string> writers;
};

class TestLocalConfig : public mdServerLocalConfig {
 public:
  TestLocalConfig(SessionInfo session, std::shared_ptr<base::FakeClock> clock,
                  std::shared_ptr<TeamMembershipChecker> checker,
                  MetadataVer maxVersion = MetadataVer::SegregatedKeyBundles,
                  std::shared_ptr<tarncrypto::Signer> signer = nullptr)
      : clock_(std::move(clock)),
        checker_(std::move(checker)),
        session_(std::make_shared<FakeSessionGetter>(std::move(session))),
        maxVersion_(maxVersion),
        signer_(std::move(signer)) {}

  std::shared_ptr<base::Clock> Clock() const override { return clock_; }
  std::shared_ptr<tarncodec::Codec> Codec() const override { return TestCodec(); }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string&) const override { return logger::NewNull(); }
  MetadataVer MetadataVersion() const override { return maxVersion_; }
  std::shared_ptr<const CryptoCommon> cryptoPure() const override {
    return std::shared_ptr<const CryptoCommon>(std::shared_ptr<const CryptoCommon>(), &TestCrypto());
  }
  std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const override { return session_; }
  std::shared_ptr<TeamMembershipChecker> teamMembershipChecker() const override { return checker_; }

  FakeSessionGetter& session() const { return *session_; }
  // The device's signer, for a server that authenticates its clients; may be null.
  const std::shared_ptr<tarncrypto::Signer>& signer() const { return signer_; }

 private:
  std::shared_ptr<base::FakeClock> clock_;
  std::shared_ptr<TeamMembershipChecker> checker_;
  std::shared_ptr<FakeSessionGetter> session_;
  MetadataVer maxVersion_;
  std::shared_ptr<tarncrypto::Signer> signer_;
};

}  // namespace libtarn::testing
