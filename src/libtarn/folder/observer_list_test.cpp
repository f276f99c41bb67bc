/*
 * Checks how observerList fans a call out to the observers it holds. LoggingObserver turns
 * deliveries into strings in one shared log, so the order of adding, double registration and
 * removal by identity show up as plain list comparisons. MeetingObserver instead counts arrivals
 * under a mutex and holds them back, which lets one test send the three kinds of delivery through
 * the list from separate threads.
 */
#include "libtarn/folder/observer_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace libtarn {
namespace {

// Writes "<name>:<call>" into a shared log for every delivery.
class LoggingObserver : public Observer {
 public:
  LoggingObserver(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void BatchChanges(const base::Context&, const std::vector<NodeChange>& changes) override {
    log_->push_back(name_ + ":batch" + std::to_string(changes.size()));
  }
  // The node is not touched, so the tests can pass null for it; the offset identifies the write,
  // and Off = 7 is logged as "b:local7".
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange& w) override {
    log_->push_back(name_ + ":local" + std::to_string(w.Off));
  }
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>& h) override {
    log_->push_back(name_ + (h ? ":handle" : ":nohandle"));
  }

 private:
  std::string name_;
  // Borrowed: the vector must outlive the observer. It is written without a lock, so deliveries
  // must come from one thread.
  std::vector<std::string>* log_;
};

TEST(ObserverListTest, NoObserversNothingHappens) {
  observerList list;
  const base::Context ctx = base::Context::Background();
  list.batchChanges(ctx, {NodeChange{}});
  list.localChange(ctx, nullptr, WriteRange{});
  list.tlfHandleChange(ctx, nullptr);
}

TEST(ObserverListTest, OrderTwiceAddedAndRemoval) {
  std::vector<std::string> log;
  auto a = std::make_shared<LoggingObserver>("a", &log);
  auto b = std::make_shared<LoggingObserver>("b", &log);
  auto c = std::make_shared<LoggingObserver>("c", &log);
  auto stranger = std::make_shared<LoggingObserver>("a", &log);  // equal in every field but identity
  observerList list;
  list.add(a);
  list.add(b);
  list.add(a);
  list.add(c);
  const base::Context ctx = base::Context::Background();
  const struct {
    std::string name;
    std::shared_ptr<Observer> removed;
    std::vector<std::string> delivered;
  } steps[] = {
      {"as added, a twice", nullptr, {"a:batch2", "b:batch2", "a:batch2", "c:batch2"}},
      {"an observer never added", stranger, {"a:batch2", "b:batch2", "a:batch2", "c:batch2"}},
      {"the first a only", a, {"b:batch2", "a:batch2", "c:batch2"}},
      {"from the middle", a, {"b:batch2", "c:batch2"}},
      {"a is gone", a, {"b:batch2", "c:batch2"}},
  };
  // The steps build on one another. The list starts as a, b, a, c; the stranger changes nothing,
  // the first removal of a leaves b, a, c, the next leaves b, c, and a further one finds nothing
  // to remove.
  for (const auto& s : steps) {
    if (s.removed) list.remove(s.removed);
    log.clear();
    list.batchChanges(ctx, {NodeChange{}, NodeChange{}});
    EXPECT_EQ(log, s.delivered) << s.name;
  }
  log.clear();
  list.localChange(ctx, nullptr, WriteRange{.Off = 7});
  list.tlfHandleChange(ctx, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b:local7", "c:local7", "b:nohandle", "c:nohandle"}));
}

// Holds each delivery until every thread's delivery is inside at once.
class MeetingObserver : public Observer {
 public:
  explicit MeetingObserver(int expected) : expected_(expected) {}
  void BatchChanges(const base::Context&, const std::vector<NodeChange>&) override { Meet(); }
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override { Meet(); }
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>&) override { Meet(); }

  // Reads the flag without the mutex, so the delivering threads must have been joined first.
  bool met() const { return met_; }

 private:
  void Meet() {
    std::unique_lock lock(mu_);
    if (++inside_ == expected_) {
      met_ = true;
      cv_.notify_all();
    }
    // Waiting gives up the mutex, so the other deliveries can enter Meet. The last arrival finds
    // met_ already true and returns at once, and the time limit keeps a missing delivery from
    // hanging the test.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return met_; });
  }

  const int expected_;
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  bool met_ = false;
};

TEST(ObserverListTest, DeliveriesFromSeveralThreadsRunTogether) {
  constexpr int kThreads = 3;
  auto meeting = std::make_shared<MeetingObserver>(kThreads);
  observerList list;
  list.add(meeting);
  const base::Context ctx = base::Context::Background();
  std::vector<std::thread> threads;
  threads.emplace_back([&] { list.batchChanges(ctx, {}); });
  threads.emplace_back([&] { list.localChange(ctx, nullptr, WriteRange{}); });
  threads.emplace_back([&] { list.tlfHandleChange(ctx, nullptr); });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(meeting->met()) << "the three deliveries were inside the observer at the same time";
}

}  // namespace
}  // namespace libtarn
