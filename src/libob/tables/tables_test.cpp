#include <gtest/gtest.h>

#include <regex>

#include "libob/tables/error_values.h"
#include "libob/tables/regexps.h"
#include "libob/tables/servers.h"
#include "libob/tables/services.h"
#include "libob/tables/version.h"

namespace libob {
namespace {

TEST(TablesTest, PatternsMatchWhatTheirReadersExpect) {
  struct Case {
    const std::regex& pattern;
    const char* text;
    bool search;
  };
  const Case cases[] = {
      {fieldExp(), "e4", true},      {fieldExp(), "xe4y", true},  {fieldExp(), "E4", false},
      {win32SplitRE(), "a\\b", true}, {win32SplitRE(), "a/b", true}, {win32SplitRE(), "ab", false},
      {hostnameRE(), "Ab-9", true},   {hostnameRE(), "-ab", false}, {hostnameRE(), "a", true},
      {wsRE(), "a \tb", true},        {hostRE(), "host:443", true}, {hostRE(), "host:x", false},
      {emailRE(), "a@b.co", true},    {usernameRE(), "ann_lee", true}, {usernameRE(), "ann__lee", false},
      {re(), "&&x", true},            {pairRE(), "@x", true},       {badDeviceRE(), "a  b", true},
      {idRE(), "Ann (work) <ann@x.io>", true}, {urlRxx(), "see https://x.io/a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(std::regex_search(c.text, c.pattern), c.search) << c.text;

  std::cmatch m;
  ASSERT_TRUE(std::regex_match("Ann Lee (work) <ann@x.io>", m, idRE()));
  EXPECT_EQ(m[1].str(), "Ann Lee");
  EXPECT_EQ(m[2].str(), "work");
  EXPECT_EQ(m[3].str(), "ann@x.io");
  ASSERT_TRUE(std::regex_search("||rest", m, re()));
  EXPECT_EQ(m[1].str(), "||");
}

TEST(TablesTest, ServerTables) {
  EXPECT_EQ(ServerLookup().at("devel"), "http://localhost:3000");
  EXPECT_TRUE(ServerLookup().at("prod").starts_with("https://"));
  EXPECT_TRUE(ServerLookup().at("staging").starts_with("https://"));
  EXPECT_EQ(PellumServerLookup().at("devel"), "divuzo://localhost:9911");
  EXPECT_TRUE(PellumServerLookup().at("prod").starts_with("divuzo+tls://"));
  EXPECT_TRUE(PellumServerLookup().at("prod").ends_with(":443"));
  EXPECT_EQ(BundledCAs().size(), 3u);
  EXPECT_TRUE(BundledCAs().at("push-staging.oxbeam.io").starts_with("\n-----BEGIN CERTIFICATE-----"));
  for (const auto* list : {&MerkleProdKIDs(), &MerkleTestKIDs(), &MerkleStagingKIDs()}) {
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().size(), 70u);
    EXPECT_TRUE(list->front().starts_with("0101"));
  }
  EXPECT_EQ(CodeSigningProdKIDs().size(), 5u);
  for (const std::string& kid : CodeSigningProdKIDs()) EXPECT_TRUE(kid.starts_with("0120")) << kid;
  EXPECT_TRUE(CodeSigningTestKIDs().empty());
}

TEST(TablesTest, HeadersAndOtherTables) {
  EXPECT_EQ(encryptionArmorHeader(), "BEGIN OXBEAM VELDRA ENCRYPTED MESSAGE");
  EXPECT_EQ(signedArmorHeader(), "BEGIN OXBEAM VELDRA SIGNED MESSAGE");
  EXPECT_EQ(detachedArmorHeader(), "BEGIN OXBEAM VELDRA DETACHED SIGNATURE");
  EXPECT_EQ(alphabetMap()['1'], 0);
  EXPECT_EQ(alphabetMap()['z'], 57);
  EXPECT_EQ(alphabetMap()['0'], 255);
  EXPECT_EQ(alphabetMap()['l'], 255);
  EXPECT_EQ(RemoteServiceTypes().at("http"), 1000);
  EXPECT_EQ(RemoteServiceTypes().at("dns"), 1001);
  EXPECT_TRUE(AllDeviceTypes().contains("backup"));
  EXPECT_FALSE(DefaultDeviceTypes().contains("backup"));
  EXPECT_TRUE(UserAgent().starts_with("windows:Oxbeam CLI ("));
  EXPECT_TRUE(UserAgent().ends_with("):1.0.27"));
  EXPECT_EQ(PGPArmorHeaders().at("Version"), "Oxbeam CLI 1.0.27 (windows)");
  EXPECT_EQ(ErrTrackingExpired().Message(), "Local track expired");
}

TEST(TablesTest, VersionString) {
  EXPECT_EQ(VersionString(), "1.0.27");
  PrereleaseBuild = "rc1";
  EXPECT_EQ(VersionString(), "1.0.27-rc1");
  PrereleaseBuild.clear();
  std::vector<std::string> lines;
  VersionMessage([&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Oxbeam CLI 1.0.27");
  EXPECT_TRUE(lines[1].starts_with("- Built with "));
}

}  // namespace
}  // namespace libob
