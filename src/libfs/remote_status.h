// RemoteStatus follows the file system's status in the background: it tells
// the mount when the current user changes, and decides whether the drive's
// root shows an extra text file that explains failing remote services or a
// missing login. The status loop asks again only when the file system signals
// a change. Queries are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/event.h"
#include "base/time.h"
#include "libfs/special_content.h"
#include "logger/logger.h"

namespace libfs {

// What the remote status reads of the file system's status record.
struct RemoteStatusView {
  std::string CurrentUser;
  std::map<std::string, base::Error> FailingServices;
};

// One status query: the record, an event set at the next change (none when the
// file system gives none), and the query's error.
struct StatusAnswer {
  RemoteStatusView status;
  std::optional<base::Event> changed;
  base::Error err;
};
using StatusFunc = std::function<StatusAnswer(const base::Context&)>;

class RemoteStatusUpdater {
 public:
  virtual ~RemoteStatusUpdater() = default;
  virtual void UserChanged(const base::Context& ctx, const std::string& oldUser,
                           const std::string& newUser) = 0;
};

inline constexpr char kErrorFileName[] = "tarn.error.txt";
inline constexpr char kNoLoginFileName[] = "tarn.nologin.txt";

class RemoteStatus {
 public:
  RemoteStatus() = default;
  ~RemoteStatus();
  RemoteStatus(const RemoteStatus&) = delete;
  RemoteStatus& operator=(const RemoteStatus&) = delete;

  // Starts the status loop; it ends with `ctx` or the object.
  void Init(const base::Context& ctx, std::shared_ptr<logger::Logger> log, StatusFunc status,
            RemoteStatusUpdater* callbacks, base::Clock& clock = base::SystemClock());

  // The extra file's name once failures have lasted 5 seconds; else empty.
  std::string ExtraFileName();
  // The same, with the byte length of its text; empty and 0 otherwise.
  std::pair<std::string, int64_t> ExtraFileNameAndSize();

  using Read = Content;
  std::function<Read()> NewSpecialReadFunc(const base::Context& ctx);

  // One pass of the loop's update, for the loop and for tests.
  void update(const base::Context& ctx, const RemoteStatusView& status);

 private:
  void loop(base::Context ctx);
  bool ShownLocked();
  const std::string& humanReadableBytesLocked();

  std::mutex mu_;
  std::string currentUser_;
  std::map<std::string, base::Error> failingServices_;
  std::string extraFileName_;
  std::optional<std::string> extraFileContents_;
  base::Time failingSince_;
  RemoteStatusUpdater* callbacks_ = nullptr;

  base::Clock* clock_ = &base::SystemClock();
  std::shared_ptr<logger::Logger> log_;
  StatusFunc status_;
  base::CancelFunc stop_;
  std::thread loop_;
  std::thread user_change_;  // the latest UserChanged call, under mu_
};

}  // namespace libfs
