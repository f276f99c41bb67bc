// The registry views the remote clients are built from, for tests: the test
// codec and crypto, a fake clock, a device's signer and a session a test can
// switch, and recordings of what the clients report (log lines, connection
// status, notifications, rekey requests), each waitable.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/mdserver/testing/local_config.h"
#include "libtarn/remote/bserver_remote.h"
#include "libtarn/remote/mdserver_remote.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"

namespace libtarn::testing {

// A record of what happened, which a test waits on.
template <typename T>
class Recorded {
 public:
  // The lock is released before the notify, so a woken waiter can take mu_ at once.
  void add(T value) {
    {
      std::lock_guard lock(mu_);
      values_.push_back(std::move(value));
    }
    cv_.notify_all();
  }
  // Returns a copy taken under the lock, so a test can go through it while clients keep adding.
  std::vector<T> values() {
    std::lock_guard lock(mu_);
    return values_;
  }
  // Waits until `pred` holds for the values so far; false after 30 s.
  bool waitFor(const std::function<bool(const std::vector<T>&)>& pred) {
    // `pred` runs with mu_ held, so it must not call back into this same Recorded: the mutex is
    // not recursive and the call would deadlock. It is tested before the first wait, so a
    // condition that already holds returns at once.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return pred(values_); });
  }
  // At least `n`, not exactly: with three values recorded, waitForCount(2) is true immediately.
  // Use waitFor to check for an exact list.
  bool waitForCount(size_t n) {
    return waitFor([n](const std::vector<T>& v) { return v.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> values_;
};

// What both fakes share.
class FakeRemoteBase {
 public:
  FakeRemoteBase(SessionInfo session, std::shared_ptr<tarncrypto::Signer> signer,
                 std::shared_ptr<base::FakeClock> clock)
      : clock_(std::move(clock)),
        signer_(std::move(signer)),
        session_(std::make_shared<FakeSessionGetter>(std::move(session))),
        logs_(std::make_shared<logger::testing::RecordingSink>()) {}

  // The session getter, sink and clock are the same objects the client is handed, so a change made
  // through these references reaches a client that is already running.
  FakeSessionGetter& session() const { return *session_; }
  logger::testing::RecordingSink& logs() const { return *logs_; }
  base::FakeClock& clock() const { return *clock_; }

 protected:
  // Makes a new logger per call, but they write to the one sink, so logs() shows the lines of
  // every logger made from this config.
  std::shared_ptr<logger::Logger> makeLogger() const { return std::make_shared<logger::TestLogger>(logs_); }

  std::shared_ptr<base::FakeClock> clock_;
  std::shared_ptr<tarncrypto::Signer> signer_;
  std::shared_ptr<FakeSessionGetter> session_;
  std::shared_ptr<logger::testing::RecordingSink> logs_;
};

class FakeMDServerRemoteConfig : public mdServerRemoteConfig, public FakeRemoteBase {
 public:
  using FakeRemoteBase::FakeRemoteBase;

  std::shared_ptr<base::Clock> Clock() const override { return clock_; }
  std::shared_ptr<tarncodec::Codec> Codec() const override { return TestCodec(); }
  std::shared_ptr<const CryptoCommon> cryptoPure() const override {
    // An aliasing pointer with an empty owner: it points at the shared test crypto but counts no
    // references and deletes nothing. TestCrypto() must therefore refer to an object that outlives
    // the clients.
    return std::shared_ptr<const CryptoCommon>(std::shared_ptr<const CryptoCommon>(), &TestCrypto());
  }
  std::shared_ptr<tarncrypto::Signer> Signer() const override { return signer_; }
  std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const override { return session_; }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string&) const override { return makeLogger(); }
  MetadataVer MetadataVersion() const override { return maxVersion; }
  InitMode Mode() const override { return mode; }
  void PushConnectionStatusChange(const std::string& service, const base::Error& err) override {
    statuses.add({service, err});
  }
  void Notify(const base::Context&, const oxbeam1::FSNotification& n) override { notifications.add(n); }
  void EnqueueRekey(const tlf::ID& id) override { rekeys.add(id); }
  // The value carries nothing; the number of entries is the number of resets.
  void ResetRekeyQueue() override { queueResets.add(true); }

  // maxVersion and mode are read without a lock, so set them before a client that uses this config
  // starts.
  MetadataVer maxVersion = MetadataVer::SegregatedKeyBundles;
  InitMode mode = InitMode::Default;
  Recorded<std::pair<std::string, base::Error>> statuses;
  Recorded<oxbeam1::FSNotification> notifications;
  Recorded<tlf::ID> rekeys;
  Recorded<bool> queueResets;
};

class FakeBlockServerRemoteConfig : public blockServerRemoteConfig, public FakeRemoteBase {
 public:
  using FakeRemoteBase::FakeRemoteBase;

  std::shared_ptr<tarncodec::Codec> Codec() const override { return TestCodec(); }
  std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const override { return session_; }
  std::shared_ptr<::libtarn::DiskBlockCache> DiskBlockCache() const override { return diskCache; }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string&) const override { return makeLogger(); }
  std::shared_ptr<tarncrypto::Signer> Signer() const override { return signer_; }
  std::shared_ptr<base::Clock> Clock() const override { return clock_; }

  // Null unless a test sets it, and handed out as it is. Set it before the client starts, as it
  // has no lock.
  std::shared_ptr<::libtarn::DiskBlockCache> diskCache;
};

}  // namespace libtarn::testing
