/*
 * Builds the service-info record and writes it out as JSON. The text is put together by hand from
 * the members that are set, which fixes the key order and the indentation; strings pass through
 * the JSON encoder for their escapes.
 */
#include "libob/startup/service_info.h"

#include <vector>

#include "base/format.h"
#include "jsonw/codec.h"

namespace libob {
namespace {

// A JSON string literal, escaped as the standard encoder escapes it.
std::string Quoted(const std::string& text) { return jsonw::Encode(jsonw::Value(text)).value_or("\"\""); }

}  // namespace

ServiceInfo NewServiceInfo(std::string_view version, std::string_view prerelease, std::string_view label, int pid) {
  ServiceInfo info;
  // "1.0.2" with prerelease "7" gives "1.0.2-7"; with an empty one it stays "1.0.2", without a
  // trailing dash.
  info.Version = prerelease.empty() ? std::string(version) : base::Format("%s-%s", version, prerelease);
  info.Label = std::string(label);
  info.Pid = pid;
  return info;
}

std::string ServiceInfo::ToJSON() const {
  std::vector<std::string> members;
  if (!Version.empty()) members.push_back("  \"version\": " + Quoted(Version));
  if (!Label.empty()) members.push_back("  \"label\": " + Quoted(Label));
  if (Pid != 0) members.push_back(base::Format("  \"pid\": %d", Pid));
  // Without this, an empty record would come out as "{\n}".
  if (members.empty()) return "{}";
  std::string json = "{\n";
  // A comma follows each member but the last: with three members, indexes 0 and 1 get ",\n" and
  // index 2 gets "\n".
  for (size_t i = 0; i < members.size(); ++i) json += members[i] + (i + 1 < members.size() ? ",\n" : "\n");
  return json + "}";
}

base::Error ServiceInfo::WriteFile(std::string_view path, SafeWriteLogger& log) const {
  return File(std::string(path), base::Bytes::FromString(ToJSON()), 0644).Save(log);
}

}  // namespace libob
