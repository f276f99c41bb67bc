// KeyServerLocal: the key server in this process, over a LevelDB store in
// memory or in a folder. One record per server half: the ID's bytes map to
// the codec's encoding of the half. A half is handed only to the user and
// device its ID was computed for.
//
// Get, put and delete run concurrently under the read side of the shutdown
// lock; Shutdown takes the write side, so it waits for calls in progress and
// closes the store after them. The registry must outlive the server.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/rw_mutex.h"
#include "libtarn/keys/key_server.h"

namespace logger {
class Logger;
}
namespace tarncodec {
class Codec;
}

namespace libtarn {

class Config;
class LevelDbStore;

inline constexpr char kKeyServerShutDown[] = "Key server already shut down";
// A get of an ID the store does not hold.
inline constexpr char kKeyServerNotFound[] = "leveldb: not found";

class KeyServerLocal : public KeyServer {
 public:
  KeyServerLocal(Config& config, std::unique_ptr<LevelDbStore> db);
  ~KeyServerLocal() override;
  KeyServerLocal(const KeyServerLocal&) = delete;
  KeyServerLocal& operator=(const KeyServerLocal&) = delete;

  // Deleting an absent ID succeeds; a half not made for this user and device
  // gives ServerErrorUnauthorized.
  base::Error DeleteTLFCryptKeyServerHalf(const base::Context& ctx, const oxbeam1::UID& uid,
                                          const tarncrypto::CryptPublicKey& key,
                                          const TLFCryptKeyServerHalfID& serverHalfID) override;
  // Another user's or device's half gives ServerErrorUnauthorized.
  base::Result<tarncrypto::TLFCryptKeyServerHalf> GetTLFCryptKeyServerHalf(
      const base::Context& ctx, const TLFCryptKeyServerHalfID& serverHalfID,
      const tarncrypto::CryptPublicKey& cryptPublicKey) override;
  // All halves in one batch, or none.
  base::Error PutTLFCryptKeyServerHalves(const base::Context& ctx,
                                         const UserDeviceKeyServerHalves& keyServerHalves) override;
  // The first call closes the store; later calls do nothing.
  void Shutdown() override;

  // A server over the same store that answers as `config`'s user, as
  // another user's registry on these local servers needs; the store and its
  // shutdown are shared with this one.
  std::shared_ptr<KeyServerLocal> copy(Config& config) const;

 private:
  // The store and its shutdown state, shared by copies. Made and destroyed
  // where the store's type is complete.
  struct shared {
    shared();
    ~shared();

    std::unique_ptr<LevelDbStore> db;
    base::RWMutex shutdownLock;
    bool shutdown = false;
  };
  KeyServerLocal(Config& config, std::shared_ptr<shared> state);

  // Under the held shutdown lock.
  base::Error shutdownError() const;

  Config& config_;
  // Never replaced after start-up, so read once.
  const std::shared_ptr<tarncodec::Codec> codec_;
  std::shared_ptr<shared> shared_;
  std::shared_ptr<logger::Logger> log_;
  std::function<void(logger::Logger&)> shutdownFunc_;
};

// The store in memory; its contents vanish with the server.
base::Result<std::shared_ptr<KeyServerLocal>> NewKeyServerMemory(Config& config);
// The store in the folder "keys" under `dirPath`, created 0700 if missing.
base::Result<std::shared_ptr<KeyServerLocal>> NewKeyServerDir(Config& config, const std::string& dirPath);

}  // namespace libtarn
