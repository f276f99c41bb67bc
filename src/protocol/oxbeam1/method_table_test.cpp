// Holds every protocol of the local service against the hand-typed table in
// testdata/local_service_methods.tsv: full method names (capitals and all),
// call or notify, and the argument keys (the table lists them in record order;
// the wire carries them in byte order, which is what is compared). Client stubs
// are run against a recording client; served tables are read entry by entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/oxbeam1/oxbeam1.h"
#include "protocol/oxbeam1/testing/fake_client.h"
#include "protocol/oxbeam1/testing/served_fakes.h"
#include "protocol/oxbeam1/testing/testdata.h"
#include "protocol/oxbeam1/testing/wire_view.h"

namespace oxbeam1 {
namespace {

using wiretest::FakeClient;
using testing::WireView;

// The form in which both sides are compared: rows of the table and observed calls are each reduced
// to it. The method name is not part of it, as it is the key of the Methods map.
struct Method {
  std::string kind;
  std::string keys;  // comma-separated in wire (byte) order, "-" for none
  friend bool operator==(const Method&, const Method&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so a
// mismatch shows readable text instead of raw bytes.
void PrintTo(const Method& m, std::ostream* os) { *os << m.kind << " " << m.keys; }

// The table's keys as the wire writes a zero argument record: in byte order,
// without the optional ones.
std::string InWireOrder(const std::string& keys) {
  if (keys == "-") return keys;
  std::vector<std::string> list;
  // The last key has no comma after it, so its end is taken as the size, and pos then moves past
  // the size and ends the loop. For "a,b?" pos runs 0, 2, 5.
  for (size_t pos = 0; pos <= keys.size();) {
    size_t comma = keys.find(',', pos);
    if (comma == std::string::npos) comma = keys.size();
    std::string key = keys.substr(pos, comma - pos);
    // A trailing '?' marks an optional key. The stubs are called with zero arguments, which leave
    // such keys out, so they are dropped here too.
    if (!key.ends_with('?')) list.push_back(key);
    pos = comma + 1;
  }
  // std::string compares by byte value, the same order the wire uses: "sessionID,ID" becomes
  // "ID,sessionID".
  std::sort(list.begin(), list.end());
  std::string out;
  for (const auto& k : list) out += (out.empty() ? "" : ",") + k;
  return out;
}
using Methods = std::map<std::string, Method>;

// The parsed fixture. Methods are keyed by full name, and ProtocolOf turns such a name into the
// key for sides.
struct Table {
  std::map<std::string, std::set<std::string>> sides;  // protocol -> {"client", "served"}
  Methods methods;
};

// Reads two kinds of row. One starting with "protocol" holds a protocol name and its
// comma-separated sides; any other holds a full method name, its kind and its argument keys in the
// cells after the first. A method name that occurs twice keeps the later row.
Table ReadExpected() {
  Table t;
  for (const auto& row : testing::ReadTable("local_service_methods.tsv", '\t')) {
    if (row[0] == "protocol") {
      // Indexing creates the set on first use, so further lines for the same protocol would add to
      // it.
      std::set<std::string>& sides = t.sides[row[1]];
      for (size_t pos = 0; pos <= row[2].size();) {
        size_t comma = row[2].find(',', pos);
        if (comma == std::string::npos) comma = row[2].size();
        sides.insert(row[2].substr(pos, comma - pos));
        pos = comma + 1;
      }
    } else {
      t.methods[row[1]] = Method{row[2], InWireOrder(row[3])};
    }
  }
  return t;
}

// Cuts at the last dot, since protocol names may contain dots themselves: "a.b.c" gives "a.b".
std::string ProtocolOf(const std::string& method) { return method.substr(0, method.rfind('.')); }

// The keys of the one record of an encoded argument array.
std::string ArgKeys(const base::Bytes& args) {
  WireView w(args);
  // The marker text can equal no key list from the table, so a malformed argument fails the
  // comparison and explains itself in the message.
  if (!w.IsArray() || w.Size() != 1) return "<not a one-element array>";
  std::string keys;
  // The keys are joined as they arrive, without sorting, so a record written in the wrong order
  // fails against InWireOrder's result.
  for (const std::string& k : w.At(0).Keys()) keys += (keys.empty() ? "" : ",") + k;
  return keys.empty() ? "-" : keys;
}

// Calls a stub with zero arguments of whatever types it takes.
template <typename C, typename R, typename... A>
void Invoke(C& client, R (C::*stub)(const base::Context&, A...)) {
  (void)(client.*stub)(base::Context::Background(), std::remove_cvref_t<A>{}...);
}

// Builds one client on the shared fake and runs the stubs from left to right through a comma fold.
// Invoke deduces the parameter types of each stub, so stubs with different signatures fit in one
// list. Return values are dropped, because only what the fake recorded matters.
template <typename C, typename... Stubs>
void InvokeAll(const std::shared_ptr<FakeClient>& cli, Stubs... stubs) {
  C client(cli);
  (Invoke(client, stubs), ...);
}

// The list is kept by hand: a stub not named here is never run, and its method then shows up as
// "no stub sends" if the table has it. Name each stub once, since a repeated method is reported as
// sent twice.
void RunEveryStub(const std::shared_ptr<FakeClient>& cli) {
  InvokeAll<ConfigClient>(cli, &ConfigClient::GetCurrentStatus, &ConfigClient::GetExtendedStatus,
                          &ConfigClient::GetConfig, &ConfigClient::SetUserConfig, &ConfigClient::SetPath,
                          &ConfigClient::HelloIAm, &ConfigClient::SetValue, &ConfigClient::ClearValue,
                          &ConfigClient::GetValue, &ConfigClient::CheckAPIServerOutOfDateWarning,
                          &ConfigClient::WaitForClient, &ConfigClient::GetBootstrapStatus);
  InvokeAll<CryptoClient>(cli, &CryptoClient::SignED25519, &CryptoClient::SignED25519ForTARN,
                          &CryptoClient::SignToString, &CryptoClient::UnboxBytes32, &CryptoClient::UnboxBytes32Any);
  InvokeAll<UserClient>(cli, &UserClient::ListTrackers, &UserClient::ListTrackersByName,
                        &UserClient::ListTrackersSelf, &UserClient::LoadUncheckedUserSummaries,
                        &UserClient::LoadUser, &UserClient::LoadUserByName, &UserClient::LoadUserPlusKeys,
                        &UserClient::LoadPublicKeys, &UserClient::LoadMyPublicKeys, &UserClient::LoadMySettings,
                        &UserClient::ListTracking, &UserClient::ListTrackingJSON, &UserClient::Search,
                        &UserClient::LoadAllPublicKeysUnverified, &UserClient::ListTrackers2,
                        &UserClient::ProfileEdit, &UserClient::InterestingPeople, &UserClient::ResetUser);
  InvokeAll<IdentifyClient>(cli, &IdentifyClient::Identify, &IdentifyClient::Identify2,
                            &IdentifyClient::IdentifyLite, &IdentifyClient::Resolve, &IdentifyClient::Resolve2,
                            &IdentifyClient::Resolve3);
  InvokeAll<FavoriteClient>(cli, &FavoriteClient::FavoriteAdd, &FavoriteClient::FavoriteIgnore,
                            &FavoriteClient::GetFavorites);
  InvokeAll<TarnClient>(cli, &TarnClient::FSEvent, &TarnClient::FSEditList, &TarnClient::FSSyncStatus,
                        &TarnClient::FSSyncEvent);
  InvokeAll<TarnMountClient>(cli, &TarnMountClient::GetCurrentMountDir, &TarnMountClient::GetAllAvailableMountDirs,
                             &TarnMountClient::SetCurrentMountDir);
  InvokeAll<SessionClient>(cli, &SessionClient::CurrentSession, &SessionClient::SessionPing);
  InvokeAll<MerkleClient>(cli, &MerkleClient::GetCurrentMerkleRoot);
  InvokeAll<ReachabilityClient>(cli, &ReachabilityClient::ReachabilityChanged,
                                &ReachabilityClient::StartReachability, &ReachabilityClient::CheckReachability);
  InvokeAll<NotifyAppClient>(cli, &NotifyAppClient::Exit);
  InvokeAll<NotifyBadgesClient>(cli, &NotifyBadgesClient::BadgeState);
  InvokeAll<NotifyCtlClient>(cli, &NotifyCtlClient::SetNotifications);
  InvokeAll<NotifyFavoritesClient>(cli, &NotifyFavoritesClient::FavoritesChanged);
  InvokeAll<NotifyFSClient>(cli, &NotifyFSClient::FSActivity, &NotifyFSClient::FSSyncActivity,
                            &NotifyFSClient::FSEditListResponse, &NotifyFSClient::FSSyncStatusResponse);
  InvokeAll<NotifyFSRequestClient>(cli, &NotifyFSRequestClient::FSEditListRequest,
                                   &NotifyFSRequestClient::FSSyncStatusRequest);
  InvokeAll<NotifyKeyfamilyClient>(cli, &NotifyKeyfamilyClient::KeyfamilyChanged);
  InvokeAll<NotifyPaperKeyClient>(cli, &NotifyPaperKeyClient::PaperKeyCached);
  InvokeAll<NotifyPGPClient>(cli, &NotifyPGPClient::PgpKeyInSecretStoreFile);
  InvokeAll<NotifyServiceClient>(cli, &NotifyServiceClient::Shutdown);
  InvokeAll<NotifySessionClient>(cli, &NotifySessionClient::LoggedOut, &NotifySessionClient::LoggedIn,
                                 &NotifySessionClient::ClientOutOfDate);
  InvokeAll<NotifyTeamClient>(cli, &NotifyTeamClient::TeamChanged);
  InvokeAll<NotifyTrackingClient>(cli, &NotifyTrackingClient::TrackingChanged);
  InvokeAll<NotifyUsersClient>(cli, &NotifyUsersClient::UserChanged);
  InvokeAll<TeamsClient>(cli, &TeamsClient::TeamCreate, &TeamsClient::TeamCreateSubteam, &TeamsClient::TeamGet,
                         &TeamsClient::TeamList, &TeamsClient::TeamChangeMembership, &TeamsClient::TeamAddMember,
                         &TeamsClient::TeamRemoveMember, &TeamsClient::TeamLeave, &TeamsClient::TeamEditMember,
                         &TeamsClient::TeamRename, &TeamsClient::TeamAcceptInvite, &TeamsClient::TeamRequestAccess,
                         &TeamsClient::TeamListRequests, &TeamsClient::TeamIgnoreRequest, &TeamsClient::TeamTree,
                         &TeamsClient::TeamDelete, &TeamsClient::LoadTeamPlusApplicationKeys,
                         &TeamsClient::GetTeamRootID);
}

// The fakes are there because each builder takes a handler object. The test reads only the tables
// built around them and calls no handler. A newly served protocol must be added here to be
// compared.
std::vector<rpc::Protocol> EveryServedTable() {
  using namespace testing;  // NOLINT: the fakes.
  return {
      IdentifyUiProtocol(std::make_shared<FakeIdentifyUi>()),
      LogUiProtocol(std::make_shared<FakeLogUi>()),
      ReachabilityProtocol(std::make_shared<FakeReachability>()),
      NotifySessionProtocol(std::make_shared<FakeNotifySession>()),
      NotifyKeyfamilyProtocol(std::make_shared<FakeNotifyKeyfamily>()),
      NotifyPaperKeyProtocol(std::make_shared<FakeNotifyPaperKey>()),
      NotifyFSRequestProtocol(std::make_shared<FakeNotifyFSRequest>()),
      NotifyTeamProtocol(std::make_shared<FakeNotifyTeam>()),
      ZevedaDUProtocol(std::make_shared<FakeZevedaDU>()),
      TlfKeysProtocol(std::make_shared<FakeTlfKeys>()),
  };
}

// The table's methods of the protocols that have the given side.
Methods ExpectedWithSide(const Table& t, const std::string& side) {
  Methods out;
  for (const auto& [name, m] : t.methods) {
    // at() throws when a method's protocol has no line of its own, so such a gap in the table
    // fails the test rather than quietly shrinking the expected set.
    if (t.sides.at(ProtocolOf(name)).contains(side)) out[name] = m;
  }
  return out;
}

TEST(MethodTableTest, EveryMethodOfTheTableHasAProtocolLine) {
  Table t = ReadExpected();
  // Pins the size of the fixture: a lost row or a repeated name, which overwrites its twin in the
  // map, changes the count.
  EXPECT_EQ(t.methods.size(), 133u);
  for (const auto& [name, m] : t.methods) {
    EXPECT_TRUE(t.sides.contains(ProtocolOf(name))) << name;
    // The kind is read as free text, so a misspelling is caught here at its source.
    EXPECT_TRUE(m.kind == "call" || m.kind == "notify") << name;
  }
}

TEST(MethodTableTest, ClientStubsSendWhatTheTableSays) {
  auto cli = std::make_shared<FakeClient>();
  RunEveryStub(cli);
  Methods got;
  for (const auto& s : cli->sent) {
    // Checked before the assignment below, because the map would otherwise hide a second send
    // under the same name.
    EXPECT_FALSE(got.contains(s.method)) << "sent twice: " << s.method;
    got[s.method] = Method{s.notify ? "notify" : "call", ArgKeys(s.arg)};
  }
  Methods want = ExpectedWithSide(ReadExpected(), "client");
  // This pass finds methods that no stub sends and those sent with the wrong kind or keys. The
  // loop after it goes the other way and finds sent methods that the table does not list for the
  // client side.
  for (const auto& [name, m] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "no stub sends " << name;
      // The iterator is at the end and must not be read; skipping on lets one run report every
      // missing method.
      continue;
    }
    EXPECT_EQ(it->second.kind, m.kind) << name;
    EXPECT_EQ(it->second.keys, m.keys) << name;
  }
  for (const auto& [name, m] : got) EXPECT_TRUE(want.contains(name)) << "not in the table: " << name;
}

TEST(MethodTableTest, ServedTablesHoldWhatTheTableSays) {
  Methods got;
  for (const rpc::Protocol& p : EveryServedTable()) {
    // None of these protocols may set an error wrapper.
    EXPECT_FALSE(p.WrapError) << p.Name;
    for (const auto& [method, desc] : p.Methods) {
      // Any third kind becomes "other", which matches no row, since the table holds only "call"
      // and "notify".
      std::string kind = desc.MethodType == rpc::KindCall     ? "call"
                         : desc.MethodType == rpc::KindNotify ? "notify"
                                                              : "other";
      // MakeArg produces the argument that a request would be decoded into. Left unfilled, it
      // encodes to the keys of a zero record, which is what InWireOrder models, and ArgKeys
      // requires it to be an array of one.
      rpc::Holder holder = desc.MakeArg();
      // Entries are stored under the bare method name, so the protocol name is put in front to
      // match the table's full names.
      got[p.Name + "." + method] = Method{kind, ArgKeys(wiretest::EncodeRef(holder.value()))};
    }
  }
  Methods want = ExpectedWithSide(ReadExpected(), "served");
  // A fixed total also notices an entry that disappears from the served tables and the fixture
  // together, which the two loops below cannot see.
  EXPECT_EQ(got.size(), 49u) << "ten protocols served to the local service";
  for (const auto& [name, m] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "no served entry for " << name;
      continue;
    }
    // Kind and keys are compared in one step here, and PrintTo shows both on failure.
    EXPECT_EQ(it->second, m) << name;
  }
  for (const auto& [name, m] : got) EXPECT_TRUE(want.contains(name)) << "not in the table: " << name;
}

}  // namespace
}  // namespace oxbeam1

