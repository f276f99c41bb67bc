// SecretKeyringFile: one user's secret keyring on this device, the file of
// their secret key bundles: standard base 64 (padded, no line breaks) of one
// MessagePack array of bundle packets, in file order. In memory it keeps the
// bundles, indexes by KID and PGP fingerprint (the later bundle wins), and a
// dirty flag; only a save of a dirty keyring rewrites the file.
//
// One mutex guards the list, the indexes and the flag. Username,
// IsForUsername, GetFilename, WriteTo and Bug3964Repair run without it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "libob/globals/global_context.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/lkshalves/halves.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "libob/skb/skb.h"
#include "libob/syncer/server_keys.h"
#include "libob/util/safe_writer.h"

namespace libob {

class LKSec;

class SecretKeyringFile : public SKBKeyringFile, public SafeWriter, public Contextified {
 public:
  // Empty, clean, named by the settings' template.
  SecretKeyringFile(GlobalContext& g, NormalizedUsername username);
  SecretKeyringFile(const SecretKeyringFile&) = delete;
  SecretKeyringFile& operator=(const SecretKeyringFile&) = delete;

  NormalizedUsername GetUsername() const override { return username_; }
  const NormalizedUsername& Username() const { return username_; }
  bool IsForUsername(const NormalizedUsername& name) const { return username_ == name; }
  std::string GetFilename() const override { return filename_; }
  base::Result<base::Time> MTime() const;

  void MarkDirty();
  // A missing file gives its not-exist error and leaves the list as it was.
  base::Error Load();
  // Stops at the first bundle whose public key does not decode.
  base::Error Index();
  base::Error LoadAndIndex();

  std::shared_ptr<SKB> LookupByKid(const oxbeam1::KID& kid) override;
  std::vector<std::shared_ptr<SKB>> SearchWithComputedKeyFamily(const ComputedKeyFamily& family,
                                                               const SecretKeyArg& arg) override;
  std::shared_ptr<SecretKeyBundle> LookupByFingerprint(const PGPFingerprint& fp);
  // The bundle of the first KID that is indexed.
  std::shared_ptr<SecretKeyBundle> FindSecretKey(const std::vector<oxbeam1::KID>& kids);
  bool HasPGPKeys();
  base::Result<std::vector<std::shared_ptr<SecretKeyBundle>>> AllPGPBlocks();
  base::Result<size_t> CountPGPBlocks() override;
  // Marks the keyring dirty even when nothing was dropped; saves nothing.
  base::Error RemoveAllPGPBlocks();
  base::Error Push(std::shared_ptr<SecretKeyBundle> skb);
  base::Error PushAndSave(std::shared_ptr<SecretKeyBundle> skb);
  // Nothing for a clean keyring; a failed write leaves it dirty.
  base::Error Save();
  bool IsDirty();
  // The bundles in file order.
  std::vector<std::shared_ptr<SecretKeyBundle>> Blocks();

  // The file's content; the count is always 0.
  base::Result<int64_t> WriteTo(ByteSink& w) const override;

  // A new, dirty keyring with every LKSec bundle that opened only with another
  // device's server half sealed again under this device's own secret, and
  // those server halves; no keyring when no bundle needed it.
  struct Repaired {
    std::shared_ptr<SecretKeyringFile> keyring;
    std::optional<LKSecServerHalfSet> badMasks;
  };
  base::Result<Repaired> Bug3964Repair(LoginContext* lctx, LKSec& lks, const DeviceKeyMap& devices);

 private:
  base::Error loadLocked();
  base::Error indexLocked();
  base::Error indexOne(const std::shared_ptr<SecretKeyBundle>& skb);
  base::Error saveLocked();

  NormalizedUsername username_;
  std::string filename_;
  std::mutex mu_;
  std::vector<std::shared_ptr<SecretKeyBundle>> blocks_;
  std::map<std::string, std::shared_ptr<SecretKeyBundle>> fpIndex_;   // by fingerprint text
  std::map<std::string, std::shared_ptr<SecretKeyBundle>> kidIndex_;  // by KID text
  bool dirty_ = false;
};

// The keyring file's path: the settings' template with every "%u" replaced
// by the user name.
std::string SKBFilenameForUser(GlobalContext& g, const NormalizedUsername& name);
// The bundles of a keyring file's text; line breaks in it are skipped.
base::Result<std::vector<std::shared_ptr<SecretKeyBundle>>> DecodeSKBKeyringText(std::string_view text,
                                                                                GlobalContext* g = nullptr);
std::shared_ptr<SecretKeyringFile> NewSKBKeyringFile(GlobalContext& g, const NormalizedUsername& name);
// A missing file is an empty keyring. NoUsernameError for an empty name.
base::Result<std::shared_ptr<SecretKeyringFile>> LoadLocalSKBKeyring(const NormalizedUsername& name,
                                                                     GlobalContext& g);
base::Result<base::Time> StatSKBKeyringMTime(const NormalizedUsername& name, GlobalContext& g);

}  // namespace libob
