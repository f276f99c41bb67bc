#include "libtarn/journal/tlf/tlf_journal_info.h"

#include <memory>

#include "ioutil/json_file.h"
#include "jsonw/value.h"
#include "protocol/oxbeam1/kid.h"

namespace libtarn {

namespace {

// A member that must be a text; empty when it is absent.
base::Result<std::string> textMember(const jsonw::Object& object, const char* key, const std::string& path) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  const std::string* text = it->second.get<std::string>();
  if (text == nullptr) return base::NewError(base::Format("Invalid %s in journal info file %s", key, path));
  return *text;
}

}  // namespace

std::string getTLFJournalInfoFilePath(const std::string& dir) { return dir + "/info.json"; }

base::Result<tlfJournalInfo> readTLFJournalInfoFile(const std::string& dir) {
  const std::string path = getTLFJournalInfoFilePath(dir);
  jsonw::Value value;
  TARN_RETURN_IF_ERROR(ioutil::DeserializeFromJSONFile(path, &value));
  const jsonw::Object* object = value.object();
  if (object == nullptr) return base::NewError(base::Format("Invalid journal info file %s", path));
  TARN_ASSIGN_OR_RETURN(std::string uidText, textMember(*object, "UID", path));
  TARN_ASSIGN_OR_RETURN(std::string keyText, textMember(*object, "VerifyingKey", path));
  TARN_ASSIGN_OR_RETURN(std::string tlfText, textMember(*object, "TlfID", path));
  TARN_ASSIGN_OR_RETURN(std::string chargedText, textMember(*object, "ChargedTo", path));
  tlfJournalInfo info;
  TARN_ASSIGN_OR_RETURN(info.UID, oxbeam1::UIDFromString(uidText));
  TARN_ASSIGN_OR_RETURN(oxbeam1::KID kid, oxbeam1::KIDFromStringChecked(keyText));
  info.VerifyingKey = tarncrypto::MakeVerifyingKey(kid);
  TARN_ASSIGN_OR_RETURN(info.TlfID, tlf::ParseID(tlfText));
  info.ChargedTo = chargedText.empty() ? info.UID.AsUserOrTeam() : oxbeam1::UserOrTeamID(chargedText);
  return info;
}

base::Error writeTLFJournalInfoFile(const std::string& dir, const tlfJournalInfo& info) {
  auto object = std::make_shared<jsonw::Object>();
  (*object)["UID"] = jsonw::Value(info.UID.String());
  (*object)["VerifyingKey"] = jsonw::Value(info.VerifyingKey.KID().String());
  (*object)["TlfID"] = jsonw::Value(info.TlfID.String());
  (*object)["ChargedTo"] = jsonw::Value(info.ChargedTo.String());
  return ioutil::SerializeToJSONFile(jsonw::Value(std::move(object)), getTLFJournalInfoFilePath(dir));
}

}  // namespace libtarn
