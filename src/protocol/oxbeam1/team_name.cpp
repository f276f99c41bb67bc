#include "protocol/oxbeam1/team_name.h"

#include <openssl/evp.h>

#include <array>
#include <regex>

#include "base/fatal.h"
#include "base/format.h"
#include "protocol/oxbeam1/text_case.h"

namespace oxbeam1 {
namespace {

constexpr size_t kMinPartLength = 2;
constexpr size_t kMaxPartLength = 16;

// Searched anywhere in a part, not anchored: it matches exactly when the part
// holds an ASCII letter or digit.
const std::regex& NamePartRxx() {
  static const std::regex rx("([a-zA-Z0-9][a-zA-Z0-9_]?)+");
  return rx;
}

// A name prints into assertions as "name@team" and into folder names, which
// give these characters a meaning: a part holding one would print as text
// that reads back as something else.
constexpr std::string_view kSyntaxCharacters = "@:,+&|()# \t\n";

// What an assertion's value can start with ("/" cannot: "team://" drops it).
bool CanStartText(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

bool PrintsBack(std::string_view part, int index) {
  if (part.find_first_of(kSyntaxCharacters) != std::string_view::npos) return false;
  return index > 0 || CanStartText(part.front());
}

std::string Join(const base::List<TeamNamePart>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    base::Fatal("SHA-256 failed");
  }
  return digest;
}

}  // namespace

base::Result<TeamName> TeamNameFromString(std::string_view s) {
  TeamName name;
  name.Parts.SetPresent();
  size_t pos = 0;
  for (int index = 0;; ++index) {
    size_t dot = s.find('.', pos);
    std::string_view part = s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (part.size() < kMinPartLength || part.size() > kMaxPartLength) {
      return base::NewError("team names must be between 2 and 16 characters long");
    }
    if (!std::regex_search(part.begin(), part.end(), NamePartRxx()) || !PrintsBack(part, index)) {
      return base::Errorf("Bad name component: %s (at pos %d)", part, index);
    }
    name.Parts.push_back(AsciiLower(part));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return name;
}

std::string String(const TeamName& n) { return Join(n.Parts); }

bool Eq(const TeamName& a, const TeamName& b) { return String(a) == String(b); }

bool IsNil(const TeamName& n) { return n.Parts.empty(); }

bool IsRootTeam(const TeamName& n) { return n.Parts.size() == 1; }

int Depth(const TeamName& n) { return static_cast<int>(n.Parts.size()); }

TeamNamePart LastPart(const TeamName& n) {
  return n.Parts.empty() ? TeamNamePart() : n.Parts.back();
}

TeamName RootAncestorName(const TeamName& n) {
  TeamName root;
  if (!n.Parts.empty()) root.Parts.push_back(n.Parts.front());
  return root;
}

base::Result<TeamName> Parent(const TeamName& n) {
  if (n.Parts.empty()) return {n, base::NewError("empty team name")};
  if (n.Parts.size() == 1) return {n, base::NewError("root team has no parent")};
  TeamName parent;
  parent.Parts.assign(n.Parts.begin(), n.Parts.end() - 1);
  parent.Parts.SetPresent();
  return parent;
}

base::Result<TeamName> Append(const TeamName& n, std::string_view part) {
  base::List<TeamNamePart> parts = DeepCopy(n.Parts);
  parts.push_back(std::string(part));
  return TeamNameFromString(Join(parts));
}

base::Result<TeamName> SwapLastPart(const TeamName& n, std::string_view part) {
  base::Result<TeamName> parent = Parent(n);
  if (!parent.ok()) return {n, parent.error()};
  return Append(*parent, part);
}

TeamID ToTeamID(const TeamName& n) {
  std::array<uint8_t, 32> digest = Sha256(AsciiLower(String(n)));
  base::Bytes id(digest.data(), 15);
  id.push_back(0x24);
  return TeamID(base::Format("%x", id));
}

}  // namespace oxbeam1
