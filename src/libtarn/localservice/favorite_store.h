// The favorites of the fake local service, per user: in memory, or in a
// LevelDB store on disk that outlives the process. Within one user a folder
// is keyed "private/" or "public/" and its name. The fake service serialises
// every call under its own lock, so the stores take none.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "protocol/oxbeam1/favorite.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace tarncodec {
class Codec;
}

namespace libtarn {

class LevelDbStore;

class favoriteStore {
 public:
  virtual ~favoriteStore() = default;
  virtual base::Error FavoriteAdd(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) = 0;
  virtual base::Error FavoriteDelete(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) = 0;
  virtual base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const oxbeam1::UID& uid) = 0;
  virtual void Shutdown() = 0;
};

// "private/" or "public/" followed by the folder's name.
std::string favoriteKey(const oxbeam1::Folder& folder);

class memoryFavoriteClient : public favoriteStore {
 public:
  base::Error FavoriteAdd(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) override;
  base::Error FavoriteDelete(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) override;
  base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const oxbeam1::UID& uid) override;
  void Shutdown() override {}

 private:
  std::map<oxbeam1::UID, std::map<std::string, oxbeam1::Folder>> favorites_;
};

// Records are keyed "<uid>:<folder key>" and hold the encoded Folder.
class diskFavoriteClient : public favoriteStore {
 public:
  diskFavoriteClient(std::unique_ptr<LevelDbStore> favoriteDb, std::shared_ptr<const tarncodec::Codec> codec);
  ~diskFavoriteClient() override;

  base::Error FavoriteAdd(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) override;
  base::Error FavoriteDelete(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) override;
  base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const oxbeam1::UID& uid) override;
  // Closes the store.
  void Shutdown() override;

 private:
  std::unique_ptr<LevelDbStore> favoriteDb_;
  std::shared_ptr<const tarncodec::Codec> codec_;
};

}  // namespace libtarn
