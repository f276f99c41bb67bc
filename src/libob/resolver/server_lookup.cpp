// The resolver's last step: the API server's user lookup and team get.
#include "base/format.h"
#include "libob/api/api.h"
#include "libob/assertion/expression.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/resolver/resolver.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

// `resolveURLViaServerLookup` lists these three in `AppStatusCodes`, then tells the last two apart
// in the reply, each with its own error.
constexpr int kSCOk = 0;
constexpr int kSCNotFound = 205;
constexpr int kSCDeleted = 216;

// The reply of "team/get".
struct teamLookup : APIResponseWrapper {
  // Stops at the first value that cannot be read, so a failed decode may leave the object partly
  // filled. The status is stored before the id is read: a reply that has a status but no usable id
  // still fills `Status`.
  base::Error UnmarshalJSON(std::string_view json) override {
    TARN_ASSIGN_OR_RETURN(jsonw::Wrapper w, jsonw::Wrapper::Unmarshal(json));
    TARN_ASSIGN_OR_RETURN(Status, DecodeAppStatus(w.AtKey("status")));
    TARN_ASSIGN_OR_RETURN(std::string id, w.AtKey("id").GetString());
    TARN_ASSIGN_OR_RETURN(ID, oxbeam1::TeamIDFromString(id));
    jsonw::Wrapper parts = w.AtPath("name.parts");
    TARN_ASSIGN_OR_RETURN(int n, parts.Len());
    for (int i = 0; i < n; ++i) {
      TARN_ASSIGN_OR_RETURN(std::string part, parts.AtIndex(i).GetString());
      // Parts are appended and not cleared first, so an object is good for one decode.
      Name.Parts.push_back(std::move(part));
    }
    return {};
  }
  AppStatus* GetAppStatus() override { return &Status; }

  oxbeam1::TeamID ID;
  oxbeam1::TeamName Name;
  AppStatus Status;
};

// The atom's lookup key and value, and the engine to send them to.
base::Error PrepareLookup(GlobalContext& g, const AssertionURL& au, AssertionLookup& lookup,
                          std::shared_ptr<API>& api) {
  TARN_ASSIGN_OR_RETURN(lookup, au.ToLookup());
  api = g.GetAPI();
  // Failing here lets both lookups use `api` without a null check of their own once this returns
  // no error.
  if (api == nullptr) return InternalError("no API engine");
  return {};
}

}  // namespace

ResolveResult ResolverImpl::resolveURLViaServerLookup(const base::Context& ctx, const AssertionURL& au,
                                                      std::string_view input, bool withBody) {
  ResolveResult res;
  // The trace is given the address of `res.err`, so each outcome has to be written into this
  // `res`. That is why the team result is moved into it below.
  TraceExit trace =
      G().CVTrace(ctx, VLog1, base::Format("Resolver#resolveURLViaServerLookup(input = %q)", input), &res.err);
  if (au.IsTeamID() || au.IsTeamName()) {
    ResolveResult team = resolveTeamViaServerLookup(ctx, au);
    res = std::move(team);
    return res;
  }
  // Set before the request is made, so a failed result still tells how the user was asked for.
  // Other kinds of assertion set neither field.
  if (au.IsOxbeam()) {
    res.queriedObUsername = au.GetValue();
  } else if (au.IsUID()) {
    res.queriedByUID = true;
  }
  AssertionLookup lookup;
  std::shared_ptr<API> api;
  if ((res.err = PrepareLookup(G(), au, lookup, api))) return res;
  APIArg arg;
  arg.Endpoint = "user/lookup";
  arg.SessionType = APISessionType::NONE;
  arg.Args = HTTPArgs{{lookup.key, S(lookup.value)},
                      {"multi", I(1)},
                      {"fields", S(withBody ? "basics,public_keys,pictures" : "basics")}};
  arg.AppStatusCodes = {kSCOk, kSCNotFound, kSCDeleted};
  arg.InitialTimeout = 4 * base::kSecond;
  arg.RetryCount = 3;
  arg.RetryMultiplier = 1.5;
  arg.NetContext = ctx;
  logger::Logger& log = *G().GetLog();
  base::Result<APIRes> reply = api->Get(arg);
  if (!reply.ok()) {
    log.CDebugf(ctx, "API user/lookup %q error: %s", input, reply.error());
    res.err = reply.error();
    return res;
  }
  // An ok reply is not yet a hit: not found and deleted also arrive this way and must be handled
  // before the body is read.
  if (reply->AppStatus.Code == kSCNotFound) {
    log.CDebugf(ctx, "API user/lookup %q not found", input);
    res.err = NotFoundError();
    return res;
  }
  if (reply->AppStatus.Code == kSCDeleted) {
    log.CDebugf(ctx, "API user/lookup %q deleted", input);
    res.err = DeletedError(base::Format("user %q deleted", input));
    return res;
  }
  // Exactly one record is accepted. A list of 0 means no resolution, 2 or more is ambiguous, and a
  // length that cannot be read passes on its own error.
  jsonw::Wrapper them = reply->Body.AtKey("them");
  base::Result<int> n = them.Len();
  if (!n.ok()) {
    res.err = n.error();
  } else if (*n == 0) {
    res.err = ResolutionError(std::string(input), "No resolution found", 1);
  } else if (*n > 1) {
    res.err = ResolutionError(std::string(input), "Identify is ambiguous", 2);
  } else {
    jsonw::Wrapper record = them.AtIndex(0);
    // Stored before the record is checked, and whatever `withBody` says, so a result with an error
    // can still carry a body.
    res.body = record;
    base::Result<oxbeam1::UID> uid = GetUID(record.AtKey("id"));
    base::Result<std::string> name = record.AtPath("basics.username").GetString();
    if (!uid.ok()) {
      res.err = uid.error();
    } else {
      // The uid stays set even when the username then turns out to be unreadable, so callers must
      // look at `err` before trusting `uid`. When both are bad, the uid's error is the one
      // reported.
      res.uid = *uid;
      if (!name.ok()) {
        res.err = name.error();
      } else {
        res.resolvedObUsername = *name;
      }
    }
  }
  return res;
}

ResolveResult ResolverImpl::resolveTeamViaServerLookup(const base::Context& ctx, const AssertionURL& au) {
  G().GetLog()->CDebugf(ctx, "resolveTeamViaServerLookup");
  ResolveResult res;
  res.queriedByTeamID = au.IsTeamID();
  AssertionLookup lookup;
  std::shared_ptr<API> api;
  if ((res.err = PrepareLookup(G(), au, lookup, api))) return res;
  APIArg arg;
  arg.Endpoint = "team/get";
  // Unlike the user lookup, which goes out with no session, this request requires one.
  arg.SessionType = APISessionType::REQUIRED;
  arg.Args = HTTPArgs{{lookup.key, S(lookup.value)}, {"lookup_only", B(true)}};
  arg.InitialTimeout = base::kSecond;
  arg.RetryCount = 6;
  arg.RetryMultiplier = 1.5;
  arg.NetContext = ctx;
  teamLookup reply;
  // `reply.Status` is not looked at here; a failure shows only through the returned error. The id
  // and name are copied after that test, so a half-decoded reply does not reach the result.
  if (base::Error err = api->GetDecode(arg, reply)) {
    res.err = err;
    return res;
  }
  res.teamID = reply.ID;
  res.resolvedTeamName = reply.Name;
  return res;
}

std::shared_ptr<Resolver> NewResolver(GlobalContext& g) { return std::make_shared<ResolverImpl>(g); }

}  // namespace libob
