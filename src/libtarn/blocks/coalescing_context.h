// CoalescingContext: the context of a fetch that several requesters share.
// It carries the first requester's values but no deadline, and ends when its
// cancel function runs or when every added requester's context has ended.
// Adding a context never blocks: each added context gets a callback on its
// end that counts it out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"

namespace libtarn {

class CoalescingContext : public std::enable_shared_from_this<CoalescingContext> {
 public:
  // The first requester's context is added at once.
  static std::shared_ptr<CoalescingContext> NewCoalescingContext(const base::Context& ctx);
  ~CoalescingContext();
  CoalescingContext(const CoalescingContext&) = delete;
  CoalescingContext& operator=(const CoalescingContext&) = delete;

  // The canceled error once the coalesced context has ended.
  base::Error AddContext(const base::Context& ctx);
  // Ends the coalesced context; later calls do nothing.
  void Cancel();

  const base::Context& context() const { return ctx_; }
  const base::Event& Done() const { return ctx_.Done(); }
  // The canceled error once ended, whatever ended it.
  base::Error Err() const { return Done().IsSet() ? base::ContextCanceled() : base::Error(); }

 private:
  explicit CoalescingContext(std::pair<base::Context, base::CancelFunc> scope);
  void requesterDone();
  // Drops the callbacks left on requesters' contexts. Called once it ended.
  void release();

  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  int live_ = 0;
  bool ended_ = false;
  std::vector<std::pair<base::Event, uint64_t>> callbacks_;
};

}  // namespace libtarn
