/*
 * Feeds hand-built protocol statuses to ImportStatusAsError and checks the kind, members and
 * message of the error that comes back. Typed checks go through Import, which downcasts the
 * result, so a wrong kind and a wrong member show up as separate failures. The fixture's log
 * records the warnings raised during an import. TakeWarnings hands them over and empties the log,
 * so it has to be called right after the import it is meant to judge.
 */
#include "libob/rpc_exim/import_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/type_name.h"
#include "libob/errors/chat_errors.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/gpg_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/rekey_errors.h"
#include "libob/rpc_exim/app_status_error.h"
#include "libob/rpc_exim/export_status.h"
#include "libob/rpc_exim/testing/recording_status_log.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;
using Warnings = std::vector<std::string>;

// The name is the same for each code, so a kind that depended on the name would fail here. Fields
// keep their order and may repeat a key, which the first-field and last-field tests rely on.
oxbeam1::Status Status(StatusCode code, std::string desc,
                       std::initializer_list<oxbeam1::StringKVPair> fields = {}) {
  return MakeStatus(code, "NAME", std::move(desc), fields);
}

// Imports `status` and gives the error as kind T, failing the test when it is
// another kind.
template <typename T>
T Import(const oxbeam1::Status& status) {
  // Owns the error that typed points into, so it must live until the return has copied the value
  // out.
  base::Error err = ImportStatusAsError(status);
  // A cast from a null pointer gives null, so a missing error ends in the same expectation as a
  // wrong kind.
  const T* typed = dynamic_cast<const T*>(err.get());
  // The check of err comes first because typeid on a dereferenced null pointer throws
  // std::bad_typeid.
  EXPECT_NE(typed, nullptr) << (err ? base::DemangledName(typeid(*err.get())) : "no error");
  // EXPECT_NE does not stop the test, so after a mismatch the caller goes on with a default T.
  // Each kind used here therefore needs a default constructor.
  return typed ? *typed : T();
}

class ImportStatusTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so this log lasts for exactly one test.
  testing::ScopedStatusLog log_;
};

TEST_F(ImportStatusTest, CodeZeroAndNoStatusAreNoError) {
  // Code 0 wins over a description and fields: they do not make it an error.
  EXPECT_FALSE(ImportStatusAsError(Status(StatusCode::SCOk, "all is well", {{"a", "b"}})));
  EXPECT_FALSE(ImportStatusAsError(std::optional<oxbeam1::Status>()));
  // An empty description is still an error, since only the code decides.
  EXPECT_TRUE(ImportStatusAsError(std::optional(Status(StatusCode::SCTimeout, ""))));
}

TEST_F(ImportStatusTest, GenericIsAPlainErrorAndEndOfStreamTheSharedValue) {
  base::Error plain = ImportStatusAsError(Status(StatusCode::SCGeneric, "disk full"));
  EXPECT_TRUE(base::isType<base::TextError>(plain));
  EXPECT_EQ(plain.Message(), "disk full");
  // Compared with == and not by message: callers test for the shared value, and the description
  // "x" must not get in the way.
  EXPECT_TRUE(ImportStatusAsError(Status(StatusCode::SCStreamEOF, "x")) == base::EndOfStream());
}

TEST_F(ImportStatusTest, UnknownCodeKeepsEverythingAndTheLastFieldWins) {
  // No kind belongs to 2614, so the status is kept whole. The fields go into a map: b is set to 1,
  // then replaced by 3, and the message lists the keys in sorted order as "a,b" although b was
  // sent first.
  const oxbeam1::Status status{.Code = 2614,
                               .Name = "SC_TEAM_NOT_FOUND",
                               .Desc = "no such team",
                               .Fields = {{"b", "1"}, {"a", "2"}, {"b", "3"}}};
  AppStatusError err = Import<AppStatusError>(status);
  EXPECT_EQ(err.Code, 2614);
  EXPECT_EQ(err.Name, "SC_TEAM_NOT_FOUND");
  EXPECT_EQ(err.Desc, "no such team");
  EXPECT_EQ(err.Fields, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(err.Message(), "no such team (bad fields: a,b) (error 2614)");

  // A negative code is kept too, and without fields the "bad fields" part drops out of the
  // message.
  AppStatusError bare = Import<AppStatusError>(oxbeam1::Status{.Code = -7, .Desc = "odd"});
  EXPECT_TRUE(bare.Fields.empty());
  EXPECT_EQ(bare.Message(), "odd (error -7)");
}

TEST_F(ImportStatusTest, FirstFieldRules) {
  EXPECT_EQ(
      Import<ResolutionError>(Status(StatusCode::SCResolutionFailed, "m", {{"input", "a"}})).Input,
      "a");
  // The key counts only in the first field. Here "x" comes first, so the later "input" is passed
  // over and Input stays empty.
  EXPECT_EQ(Import<ResolutionError>(
                Status(StatusCode::SCResolutionFailed, "m", {{"x", "1"}, {"input", "a"}}))
                .Input,
            "");
  // With no fields at all there is no first one to read. The import must cope with that and still
  // take Msg from the description.
  ResolutionError none = Import<ResolutionError>(Status(StatusCode::SCResolutionFailed, "m"));
  EXPECT_EQ(none.Input, "");
  EXPECT_EQ(none.Msg, "m");

  EXPECT_EQ(Import<IdentifyFailedError>(
                Status(StatusCode::SCIdentifyFailed, "r", {{"assertion", "bob"}, {"x", ""}}))
                .Assertion,
            "bob");
  // The same rule as for ResolutionError: an "assertion" in second place is not picked up.
  EXPECT_EQ(Import<IdentifyFailedError>(
                Status(StatusCode::SCIdentifyFailed, "r", {{"x", ""}, {"assertion", "bob"}}))
                .Assertion,
            "");
  EXPECT_EQ(Import<IdentifyFailedError>(Status(StatusCode::SCIdentifyFailed, "r")).Reason, "r");
}

TEST_F(ImportStatusTest, PresenceOfAFieldIsTheFlag) {
  // The value is not looked at: an empty string here and "0" in the next check both set the flag.
  // Reading the value as a boolean would break both.
  EXPECT_TRUE(Import<NoPGPEncryptionKeyError>(
                  Status(StatusCode::SCKeyNoPGPEncryption, "u", {{"device", ""}}))
                  .HasDeviceKey);
  EXPECT_TRUE(Import<NoNaClEncryptionKeyError>(
                  Status(StatusCode::SCKeyNoNaClEncryption, "u", {{"pgp", "0"}}))
                  .HasPGPKey);
  NoNaClEncryptionKeyError without = Import<NoNaClEncryptionKeyError>(
      Status(StatusCode::SCKeyNoNaClEncryption, "u", {{"x", "1"}}));
  EXPECT_FALSE(without.HasPGPKey);
  EXPECT_EQ(without.User, "u");
}

TEST_F(ImportStatusTest, FingerprintsSplitAtCommas) {
  // An absent field gives an empty list, but an empty value gives a list of one empty string.
  // "aa,,bb" keeps its empty middle part, and a repeated field replaces the earlier list instead
  // of adding to it.
  const struct {
    // Brace-initialising this aggregate keeps the arrays behind the lists alive as long as cases.
    // Giving the struct a constructor that takes the list would leave it dangling.
    std::initializer_list<oxbeam1::StringKVPair> fields;
    std::vector<std::string> want;
    bool active;
  } cases[] = {
      {{}, {}, false},
      {{{"fingerprints", ""}}, {""}, false},
      {{{"fingerprints", "aa,,bb"}, {"has_active_device", ""}}, {"aa", "", "bb"}, true},
      {{{"fingerprints", "aa"}, {"fingerprints", "cc,dd"}}, {"cc", "dd"}, false},
  };
  for (const auto& c : cases) {
    NoMatchingGPGKeysError err =
        Import<NoMatchingGPGKeysError>(Status(StatusCode::SCKeyNoMatchingGPG, "", c.fields));
    EXPECT_EQ(err.Fingerprints, c.want);
    EXPECT_EQ(err.HasActiveDevice, c.active);
  }
}

TEST_F(ImportStatusTest, KeyInUseNeedsTwentyBytesOfHex) {
  // Forty hex digits, which make the twenty bytes of a fingerprint. They travel in the
  // description, not in a field.
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  std::optional<PGPFingerprint> key =
      Import<KeyExistsError>(Status(StatusCode::SCKeyInUse, hex)).Key;
  // Stops the test here, before an empty optional is dereferenced below.
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->String(), hex);
  // Empty, 38 digits, 42 digits and text that is not hex. Each must still import as
  // KeyExistsError, with just the key missing.
  for (const std::string& desc :
       {std::string(), hex.substr(2), hex + "00", std::string("not hex at all")}) {
    EXPECT_FALSE(Import<KeyExistsError>(Status(StatusCode::SCKeyInUse, desc)).Key) << desc;
  }
}

TEST_F(ImportStatusTest, AccountResetNumbersAndUserID) {
  // Each field stands alone: "-2" is accepted as a negative number, while "x" leaves received at 0
  // without spoiling the user ID.
  AccountResetError err = Import<AccountResetError>(Status(
      StatusCode::SCAccountReset, "",
      {{"e_uid", "9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19"}, {"e_version", "-2"}, {"r_version", "x"}}));
  EXPECT_EQ(err.expected.Uid.String(), "9d5c36aa1d3bd5dd0ef0bd8a6e5b4d19");
  EXPECT_EQ(err.expected.EldestSeqno, -2);
  EXPECT_EQ(err.received, 0);

  // This e_uid has 31 digits, one short, so the ID comes back nil. The r_version is the largest
  // int64 and must arrive without overflow.
  AccountResetError big = Import<AccountResetError>(
      Status(StatusCode::SCAccountReset, "",
             {{"e_uid", "9d5c36aa1d3bd5dd0ef0bd8a6e5b4d1"}, {"r_version", "9223372036854775807"}}));
  EXPECT_TRUE(big.expected.Uid.IsNil());
  EXPECT_EQ(big.received, INT64_MAX);
  // Covers both imports above: a bad number and a bad user ID are dropped silently for this kind.
  EXPECT_TRUE(log_.TakeWarnings().empty());
}

TEST_F(ImportStatusTest, LoginStateTimeoutDuration) {
  // "soon" is no duration, so Duration falls back to zero while the two request names are still
  // filled in.
  LoginStateTimeoutError bad = Import<LoginStateTimeoutError>(
      Status(StatusCode::SCLoginStateTimeout, "",
             {{"ActiveRequest", "a"}, {"AttemptedRequest", "b"}, {"Duration", "soon"}}));
  EXPECT_EQ(bad.Duration, base::Duration());
  EXPECT_EQ(bad.ActiveRequest, "a");
  EXPECT_EQ(bad.AttemptedRequest, "b");

  LoginStateTimeoutError good = Import<LoginStateTimeoutError>(
      Status(StatusCode::SCLoginStateTimeout, "", {{"Duration", "1h"}, {"Duration", "-1m2.5s"}}));
  // The second Duration replaces "1h". Its minus sign covers the whole value: -(60 s + 2.5 s) is
  // -62.5 s, not -60 s + 2.5 s.
  EXPECT_EQ(good.Duration, -(base::kMinute + base::kSecond * 5 / 2));
}

TEST_F(ImportStatusTest, APIErrorCodeIsDecimal) {
  // One leading sign is allowed, so "+42" is 42 but "+-4" is rejected. 2147483648 is one above the
  // 32-bit maximum and gives 0, not a wrapped number. An absent field is 0 without a warning,
  // while an empty one warns. In the last row "x" warns and the later "7" still sets the code.
  const struct {
    std::initializer_list<oxbeam1::StringKVPair> fields;
    int code;
    size_t warnings;
  } cases[] = {
      {{{"code", "503"}}, 503, 0},
      {{{"code", "+42"}}, 42, 0},
      {{{"code", "-1"}}, -1, 0},
      {{}, 0, 0},
      {{{"code", "abc"}}, 0, 1},
      {{{"code", ""}}, 0, 1},
      {{{"code", " 42"}}, 0, 1},
      {{{"code", "42x"}}, 0, 1},
      {{{"code", "+-4"}}, 0, 1},
      {{{"code", "2147483648"}}, 0, 1},
      {{{"code", "x"}, {"code", "7"}}, 7, 1},
  };
  for (const auto& c : cases) {
    APIError err = Import<APIError>(Status(StatusCode::SCGenericAPIError, "m", c.fields));
    EXPECT_EQ(err.Code, c.code);
    EXPECT_EQ(err.Msg, "m");
    // Taking the warnings in each round empties the log, so a row is charged only with its own.
    const Warnings warnings = log_.TakeWarnings();
    ASSERT_EQ(warnings.size(), c.warnings);
    for (const std::string& w : warnings) {
      // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
      // the rest of the warning open.
      EXPECT_EQ(w.rfind("error parsing generic API error code: ", 0), 0u) << w;
    }
  }
}

TEST_F(ImportStatusTest, ChatRateLimitIsJSON) {
  ChatRateLimitError good = Import<ChatRateLimitError>(Status(
      StatusCode::SCChatRateLimit, "slow",
      {{"RateLimit", R"({"name":"send","callsRemaining":1,"windowReset":2,"maxCalls":3})"}}));
  EXPECT_EQ(
      good.RateLimit,
      (chat1::RateLimit{.Name = "send", .CallsRemaining = 1, .WindowReset = 2, .MaxCalls = 3}));
  EXPECT_EQ(good.Msg, "slow");
  EXPECT_TRUE(log_.TakeWarnings().empty());

  // "{" is cut-off JSON and costs two warnings: one for the failed parse, then one because the
  // limit is still empty.
  ChatRateLimitError bad =
      Import<ChatRateLimitError>(Status(StatusCode::SCChatRateLimit, "", {{"RateLimit", "{"}}));
  EXPECT_EQ(bad.RateLimit, chat1::RateLimit());
  Warnings warnings = log_.TakeWarnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("error parsing chat rate limit: ", 0), 0u) << warnings[0];
  EXPECT_EQ(warnings[1], "error rate limit information not found");

  // "{}" parses, so there is no parse warning, but the limit it gives has no name and is reported
  // as not found. A missing field ends the same way below.
  Import<ChatRateLimitError>(Status(StatusCode::SCChatRateLimit, "", {{"RateLimit", "{}"}}));
  EXPECT_EQ(log_.TakeWarnings(), Warnings{"error rate limit information not found"});
  Import<ChatRateLimitError>(Status(StatusCode::SCChatRateLimit, ""));
  EXPECT_EQ(log_.TakeWarnings(), Warnings{"error rate limit information not found"});

  // A limit without a name still goes out, and warns when it comes back.
  Import<ChatRateLimitError>(*ExportErrorAsStatus(ChatRateLimitError("x", {.MaxCalls = 3})));
  EXPECT_EQ(log_.TakeWarnings(), Warnings{"error rate limit information not found"});
}

TEST_F(ImportStatusTest, HexFields) {
  // Upper and lower case digits are both read, and the ID prints in lower case.
  const oxbeam1::StringKVPair good_conv{"ConvID", "0aFF"};
  EXPECT_EQ(Import<ChatConvExistsError>(Status(StatusCode::SCChatConvExists, "", {good_conv}))
                .ConvID.String(),
            "0aff");
  EXPECT_TRUE(log_.TakeWarnings().empty());

  // Each row sends a good "0a" and then "xyz", which is not hex. The two UID codes share one
  // warning text, and a bad OutboxID is dropped without any.
  const struct {
    StatusCode code;
    const char* key;
    const char* warning;  // nullptr: no warning
  } cases[] = {
      {StatusCode::SCChatConvExists, "ConvID", "error parsing ChatConvExistsError"},
      {StatusCode::SCChatUnknownTLFID, "TlfID", "error parsing chat unknown TLF ID error"},
      {StatusCode::SCChatNotInConv, "UID", "error parsing chat not in conv UID"},
      {StatusCode::SCChatNotInTeam, "UID", "error parsing chat not in conv UID"},
      {StatusCode::SCChatTLFFinalized, "TlfID", "error parsing chat tlf finalized TLFID: "},
      {StatusCode::SCChatDuplicateMessage, "OutboxID", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A bad last field leaves the ID empty even after a good one.
    base::Error err = ImportStatusAsError(Status(c.code, "", {{c.key, "0a"}, {c.key, "xyz"}}));
    ASSERT_TRUE(err);
    // The ID from the first field would show up as "0a" in a message that prints it.
    EXPECT_EQ(err.Message().find("0a"), std::string::npos) << err.Message();
    const Warnings warnings = log_.TakeWarnings();
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
    }
  }
  // Without the field the ID is empty, zero bytes long.
  EXPECT_EQ(Import<ChatDuplicateMessageError>(Status(StatusCode::SCChatDuplicateMessage, ""))
                .OutboxID.bytes()
                .size(),
            0u);
}

TEST_F(ImportStatusTest, IdentifySummaryFields) {
  // The username is normalised, so "BoB" becomes "bob". Each other field is a problem whatever its
  // key, kept in the order sent: b, c, a, not sorted by the numbers in the keys. The description
  // does not reach the message.
  IdentifySummaryError err = Import<IdentifySummaryError>(
      Status(StatusCode::SCIdentifySummaryError, "ignored",
             {{"problem_1", "b"}, {"username", "BoB"}, {"odd", "c"}, {"problem_0", "a"}}));
  EXPECT_EQ(err.username.String(), "bob");
  EXPECT_EQ(err.problems, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(err.Message(), "failed to identify \"bob\": b; c; a");
}

TEST_F(ImportStatusTest, RekeyFolderFromAnotherExporter) {
  // The last Tlf wins and is kept as one string, with its comma. NeedSelfRekeyError's own export
  // does not send this field, so the round trip test cannot cover it.
  NeedSelfRekeyError err = Import<NeedSelfRekeyError>(
      Status(StatusCode::SCNeedSelfRekey, "rekey", {{"Tlf", "a"}, {"Tlf", "bob,alice"}}));
  EXPECT_EQ(err.Tlf, "bob,alice");
  EXPECT_EQ(err.Msg, "rekey");
  EXPECT_EQ(
      Import<NeedOtherRekeyError>(Status(StatusCode::SCNeedOtherRekey, "", {{"Tlf", "t"}})).Tlf,
      "t");
}

TEST_F(ImportStatusTest, PeerTextIsData) {
  // Full of printf-style conversions. If any import or message used the peer's text as a format
  // string, the output would differ from the input and the comparisons below would fail.
  const std::string tricky = "%s%d%!x%v%";
  EXPECT_EQ(ImportStatusAsError(Status(StatusCode::SCLoginRequired, tricky)).Message(),
            "Login required: " + tricky);
  EXPECT_EQ(ImportStatusAsError(Status(StatusCode::SCGeneric, tricky)).Message(), tricky);
  EXPECT_EQ(ImportStatusAsError(Status(StatusCode::SCNoUI, tricky)).Message(),
            "no " + tricky + "-UI was available");
  EXPECT_EQ(ImportStatusAsError(Status(StatusCode::SCIdentifySummaryError, "",
                                       {{"username", tricky}, {"p", tricky}}))
                .Message(),
            "failed to identify \"" + tricky + "\": " + tricky);
  EXPECT_EQ(ImportStatusAsError(
                oxbeam1::Status{
                    .Code = 9999, .Name = tricky, .Desc = tricky, .Fields = {{tricky, tricky}}})
                .Message(),
            tricky + " (bad fields: " + tricky + ") (error 9999)");
  // The text is no number, so the code stays 0 and nothing of it reaches the message. It goes to
  // the log instead.
  EXPECT_EQ(
      ImportStatusAsError(Status(StatusCode::SCGenericAPIError, "", {{"code", tricky}})).Message(),
      "Generic API error");
  const Warnings warnings = log_.TakeWarnings();
  // Only the API error code warned; the other imports above must have stayed silent.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(tricky), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace libob
