/*
 * Carries bytes between two ends in one process by rendezvous. The ends share two ChunkChannels,
 * crosswise: a Write leaves its chunk in a slot and sleeps until the partner's Read has emptied
 * it, and Read serves small buffers from its own copy of the rest. The listener hands over a whole
 * connection in the same manner, through pending_. Closing sets a flag and wakes the sleepers,
 * which then look at the slot to tell success from failure.
 */
#include "libob/socket/loopback.h"

#include <cerrno>
#include <cstring>

#include "libob/globals/global_context.h"

namespace libob {

int InvalidArgumentError::Errno() const { return EINVAL; }

// Needs one sender at a time, since a second would overwrite the slot; LoopbackConn's w_mutex_
// sees to that.
base::Error ChunkChannel::Send(std::vector<uint8_t> chunk) {
  std::unique_lock lock(mu_);
  if (closed_) return InvalidArgumentError();
  slot_ = std::move(chunk);
  cv_.notify_all();
  cv_.wait(lock, [this] { return !slot_ || closed_; });
  // The slot is tested rather than closed_, so a chunk taken just before the close counts as sent.
  if (!slot_) return {};
  slot_.reset();  // nobody took it before the end
  return InvalidArgumentError();
}

std::optional<std::vector<uint8_t>> ChunkChannel::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return slot_ || closed_; });
  if (!slot_) return std::nullopt;
  std::optional<std::vector<uint8_t>> chunk = std::move(slot_);
  // Moving from an optional leaves it engaged, so without this reset the sender would go on
  // waiting.
  slot_.reset();
  cv_.notify_all();
  return chunk;
}

void ChunkChannel::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

LoopbackConn::~LoopbackConn() {
  // A dropped end must not leave its partner waiting.
  out_->Close();
  in_->Close();
}

base::Result<size_t> LoopbackConn::Read(std::span<uint8_t> buffer) {
  std::lock_guard lock(r_mutex_);
  if (buffer.empty()) return size_t{0};
  while (buf_.empty()) {
    std::optional<std::vector<uint8_t>> chunk = in_->Receive();
    if (!chunk) return base::EndOfStream();
    buf_ = std::move(*chunk);  // an empty chunk carries nothing to read
  }
  // With ten bytes in buf_ and a buffer of four, n is 4 and six bytes stay; the next two reads
  // take 4 and 2 without touching the channel.
  const size_t n = std::min(buffer.size(), buf_.size());
  std::memcpy(buffer.data(), buf_.data(), n);
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

base::Result<size_t> LoopbackConn::Write(std::span<const uint8_t> data) {
  std::lock_guard lock(w_mutex_);
  {
    // Released before Send, which may wait for long: Close needs this mutex to end that wait.
    std::lock_guard closed(closed_mutex_);
    if (is_closed_) return InvalidArgumentError();
  }
  if (base::Error err = out_->Send(std::vector<uint8_t>(data.begin(), data.end()))) return err;
  return data.size();
}

base::Error LoopbackConn::Close() {
  {
    std::lock_guard lock(closed_mutex_);
    if (is_closed_) return InvalidArgumentError();
    is_closed_ = true;
  }
  out_->Close();
  in_->Close();
  return {};
}

std::pair<std::shared_ptr<LoopbackConn>, std::shared_ptr<LoopbackConn>> NewLoopbackPair() {
  auto a = std::make_shared<ChunkChannel>();
  auto b = std::make_shared<ChunkChannel>();
  return {std::make_shared<LoopbackConn>(a, b), std::make_shared<LoopbackConn>(b, a)};
}

base::Result<std::shared_ptr<base::Conn>> LoopbackListener::Dial() {
  G().GetLog()->Debug("+ LoopbackListener.Dial");
  // Held through the wait below, so a second dial can't replace pending_ before it is accepted.
  std::lock_guard dial(dial_mutex_);
  auto [accepted, dialled] = NewLoopbackPair();
  std::unique_lock lock(mu_);
  if (is_closed_) return InvalidArgumentError();
  pending_ = accepted;
  cv_.notify_all();
  cv_.wait(lock, [this] { return !pending_ || is_closed_; });
  if (pending_) {  // closed before anyone accepted
    pending_.reset();
    return InvalidArgumentError();
  }
  return std::shared_ptr<base::Conn>(dialled);
}

base::Result<std::shared_ptr<base::Conn>> LoopbackListener::Accept() {
  G().GetLog()->Debug("+ LoopbackListener.Accept");
  base::Result<std::shared_ptr<base::Conn>> result = InvalidArgumentError();
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return pending_ || is_closed_; });
    // Tested before the closed flag matters: a dial still pending when the listener closes can be
    // accepted if Accept gets the lock first.
    if (pending_) {
      result = std::shared_ptr<base::Conn>(std::exchange(pending_, nullptr));
      cv_.notify_all();
    }
  }
  G().GetLog()->Debug("- LoopbackListener.Accept -> %v", result.error());
  return result;
}

base::Error LoopbackListener::Close() {
  std::lock_guard lock(mu_);
  if (is_closed_) return InvalidArgumentError();
  is_closed_ = true;
  cv_.notify_all();
  return {};
}

}  // namespace libob
