/*
 * Turns a journal directory's two JSON files into structs and back. Both readers go through
 * textMember, which checks only that a member is text, and leave its meaning to later steps: the
 * info reader parses the texts into ID and key types, and the servers reader demands both server
 * IDs. A missing info file is an error to the caller, a missing servers file an ordinary empty
 * result.
 */
#include "libtarn/journal/tlf/tlf_journal_info.h"

#include <memory>
#include <utility>

#include "ioutil/errors.h"
#include "ioutil/json_file.h"
#include "jsonw/value.h"
#include "protocol/oxbeam1/kid.h"

namespace libtarn {

namespace {

constexpr const char* kInfoFile = "journal info file";
constexpr const char* kServersFile = "journal servers file";

// A member that must be a text; empty when it is absent. `file` names the
// kind of file for the error.
base::Result<std::string> textMember(const jsonw::Object& object, const char* key, const std::string& path,
                                     const char* file = kInfoFile) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  const std::string* text = it->second.get<std::string>();
  // The pointer is null for a member of another type, so a ChargedTo of 5 is refused rather than
  // treated as absent.
  if (text == nullptr) return base::NewError(base::Format("Invalid %s in %s %s", key, file, path));
  return *text;
}

// The servers file's keys and fields.
constexpr std::pair<const char*, std::string ServerSet::*> kServerFields[] = {
    {"MDServer", &ServerSet::MDServer},
    {"MDServerID", &ServerSet::MDServerID},
    {"BlockServer", &ServerSet::BlockServer},
    {"BlockServerID", &ServerSet::BlockServerID},
};

}  // namespace

std::string getTLFJournalInfoFilePath(const std::string& dir) { return dir + "/info.json"; }

base::Result<tlfJournalInfo> readTLFJournalInfoFile(const std::string& dir) {
  const std::string path = getTLFJournalInfoFilePath(dir);
  jsonw::Value value;
  TARN_RETURN_IF_ERROR(ioutil::DeserializeFromJSONFile(path, &value));
  const jsonw::Object* object = value.object();
  // Valid JSON such as [] gets this far but has no members to look up.
  if (object == nullptr) return base::NewError(base::Format("Invalid journal info file %s", path));
  // An absent UID, key or folder ID arrives as empty text, and its parser below decides whether
  // that is an error.
  TARN_ASSIGN_OR_RETURN(std::string uidText, textMember(*object, "UID", path));
  TARN_ASSIGN_OR_RETURN(std::string keyText, textMember(*object, "VerifyingKey", path));
  TARN_ASSIGN_OR_RETURN(std::string tlfText, textMember(*object, "TlfID", path));
  TARN_ASSIGN_OR_RETURN(std::string chargedText, textMember(*object, "ChargedTo", path));
  tlfJournalInfo info;
  TARN_ASSIGN_OR_RETURN(info.UID, oxbeam1::UIDFromString(uidText));
  TARN_ASSIGN_OR_RETURN(oxbeam1::KID kid, oxbeam1::KIDFromStringChecked(keyText));
  info.VerifyingKey = tarncrypto::MakeVerifyingKey(kid);
  TARN_ASSIGN_OR_RETURN(info.TlfID, tlf::ParseID(tlfText));
  // Uses info.UID, so it must follow the UID's parse above.
  info.ChargedTo = chargedText.empty() ? info.UID.AsUserOrTeam() : oxbeam1::UserOrTeamID(chargedText);
  return info;
}

base::Error writeTLFJournalInfoFile(const std::string& dir, const tlfJournalInfo& info) {
  // ChargedTo is written even when it equals the user, so the reader's fallback is not needed for
  // files written here.
  auto object = std::make_shared<jsonw::Object>();
  (*object)["UID"] = jsonw::Value(info.UID.String());
  (*object)["VerifyingKey"] = jsonw::Value(info.VerifyingKey.KID().String());
  (*object)["TlfID"] = jsonw::Value(info.TlfID.String());
  (*object)["ChargedTo"] = jsonw::Value(info.ChargedTo.String());
  return ioutil::SerializeToJSONFile(jsonw::Value(std::move(object)), getTLFJournalInfoFilePath(dir));
}

std::string getTLFJournalServersFilePath(const std::string& dir) { return dir + "/servers.json"; }

base::Result<std::optional<ServerSet>> readTLFJournalServersFile(const std::string& dir) {
  const std::string path = getTLFJournalServersFilePath(dir);
  jsonw::Value value;
  if (base::Error err = ioutil::DeserializeFromJSONFile(path, &value)) {
    // Only absence becomes the empty result; a file that can't be read or decoded stays an error,
    // so damage is not taken for a directory without a servers file.
    if (ioutil::IsNotExist(err)) return std::optional<ServerSet>();
    return err;
  }
  const jsonw::Object* object = value.object();
  if (object == nullptr) return base::NewError(base::Format("Invalid %s %s", kServersFile, path));
  ServerSet servers;
  // The writer walks the same table, so a field added there is both saved and loaded; files
  // written before that read it as empty.
  for (const auto& [key, field] : kServerFields) {
    TARN_ASSIGN_OR_RETURN(servers.*field, textMember(*object, key, path, kServersFile));
  }
  // Without IDs nothing tells these servers from others.
  if (servers.MDServerID.empty() || servers.BlockServerID.empty()) {
    // One absent ID is enough to refuse the file, while an absent MDServer or BlockServer passes
    // as empty text.
    return base::NewError(base::Format("Journal servers file %s names no server IDs", path));
  }
  return std::optional<ServerSet>(std::move(servers));
}

base::Error writeTLFJournalServersFile(const std::string& dir, const ServerSet& servers) {
  auto object = std::make_shared<jsonw::Object>();
  for (const auto& [key, field] : kServerFields) (*object)[key] = jsonw::Value(servers.*field);
  return ioutil::SerializeToJSONFile(jsonw::Value(std::move(object)), getTLFJournalServersFilePath(dir));
}

}  // namespace libtarn
