/*
 * Keeps each user's favorite folders in nested maps or as encoded records in a LevelDB store. Both
 * forms use the same folder key, so adding a folder again replaces its entry, and a public and a
 * private folder of one name stay apart. Listing gathers the folders of one user, and a user
 * without favorites gives an empty list.
 */
#include "libtarn/localservice/favorite_store.h"

#include "base/format.h"
#include "libtarn/storage/level_db_store.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

std::string DbKey(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) {
  return base::Format("%s:%s", uid.String(), favoriteKey(folder));
}

}  // namespace

std::string favoriteKey(const oxbeam1::Folder& folder) {
  return (folder.Private ? "private/" : "public/") + folder.Name;
}

base::Error memoryFavoriteClient::FavoriteAdd(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) {
  favorites_[uid][favoriteKey(folder)] = folder;
  return {};
}

base::Error memoryFavoriteClient::FavoriteDelete(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) {
  // Looks the user up with find, since indexing would leave an empty map behind for a user with no
  // favorites. Deleting an absent folder succeeds.
  if (auto it = favorites_.find(uid); it != favorites_.end()) it->second.erase(favoriteKey(folder));
  return {};
}

base::Result<std::vector<oxbeam1::Folder>> memoryFavoriteClient::FavoriteList(const oxbeam1::UID& uid) {
  std::vector<oxbeam1::Folder> out;
  if (auto it = favorites_.find(uid); it != favorites_.end()) {
    // The map's key order lists private folders before public ones, by name within each kind.
    for (const auto& [key, folder] : it->second) out.push_back(folder);
  }
  return out;
}

diskFavoriteClient::diskFavoriteClient(std::unique_ptr<LevelDbStore> favoriteDb,
                                       std::shared_ptr<const tarncodec::Codec> codec)
    : favoriteDb_(std::move(favoriteDb)), codec_(std::move(codec)) {}

// Defined here because the header only forward-declares LevelDbStore, and unique_ptr needs the
// complete type to delete it.
diskFavoriteClient::~diskFavoriteClient() = default;

base::Error diskFavoriteClient::FavoriteAdd(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) {
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec_->Encode(folder));
  return favoriteDb_->Put(DbKey(uid, folder), encoded.span());
}

base::Error diskFavoriteClient::FavoriteDelete(const oxbeam1::UID& uid, const oxbeam1::Folder& folder) {
  return favoriteDb_->Delete(DbKey(uid, folder));
}

base::Result<std::vector<oxbeam1::Folder>> diskFavoriteClient::FavoriteList(const oxbeam1::UID& uid) {
  // The colon keeps a UID that prefixes another's from listing its records.
  std::vector<oxbeam1::Folder> out;
  TARN_RETURN_IF_ERROR(favoriteDb_->ForEachWithPrefix(
      uid.String() + ":", [&](std::string_view, std::span<const uint8_t> value) -> base::Error {
        oxbeam1::Folder folder;
        TARN_RETURN_IF_ERROR(codec_->Decode(value, &folder));
        out.push_back(std::move(folder));
        return {};
      }));
  return out;
}

void diskFavoriteClient::Shutdown() { favoriteDb_->Close(); }

}  // namespace libtarn
