/*
 * Passes events from the metadata server's client to the registry's facade, reporter and rekey
 * queue. Each is looked up per call and held until the call returns; an event whose receiver is
 * not set is dropped.
 */
#include "libtarn/init/remote_configs.h"

#include "libtarn/facade/tarn_ops.h"
#include "libtarn/registry/registry_components.h"
#include "libtarn/rekey/rekey_queue.h"
#include "libtarn/reporter/reporter.h"

namespace libtarn {

void mdServerRemoteConfigAdapter::PushConnectionStatusChange(const std::string& service, const base::Error& err) {
  if (auto facade = config_.TARNOps()) facade->PushConnectionStatusChange(service, err);
}

void mdServerRemoteConfigAdapter::Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) {
  if (auto reporter = config_.Reporter()) reporter->Notify(ctx, notification);
}

void mdServerRemoteConfigAdapter::EnqueueRekey(const tlf::ID& id) {
  if (auto queue = config_.RekeyQueue()) queue->Enqueue(id);
}

// The old queue is stopped before its successor is installed, and a new one is made even if none
// was set.
void mdServerRemoteConfigAdapter::ResetRekeyQueue() {
  if (auto queue = config_.RekeyQueue()) queue->Shutdown();
  config_.SetRekeyQueue(newRegistryRekeyQueue(config_));
}

}  // namespace libtarn
