// ChainBuilder: a user's sig chain signed link by link with our own signing
// code, and the identity table made from it, for the tests of tables, tracks
// and identifies.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jsonw/wrapper.h"
#include "libob/idtable/identity_table.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/sig_chain.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/users/uid.h"

namespace libob::testing {

inline jsonw::Wrapper Json(const std::string& text) { return *jsonw::Wrapper::Unmarshal(text); }

class ChainBuilder {
 public:
  ChainBuilder(GlobalContext& g, const std::string& owner, uint8_t seed = 1)
      : g_(g),
        owner_(owner),
        signer(TestSigner(seed)),
        chain(std::make_shared<SigChain>(&g, UsernameToUID(owner), NewNormalizedUsername(owner))) {}

  // Appends a link of `type` with more payload; its sig ID.
  std::string Add(const std::string& type, std::vector<std::pair<std::string, jsonw::Wrapper>> extra = {}) {
    LinkSpec spec;
    spec.username = owner_;
    spec.type = type;
    spec.seqno = static_cast<oxbeam1::Seqno>(chain->chainLinks.size() + 1);
    spec.prev = prev_;
    spec.extra = std::move(extra);
    BuiltLink built = BuildLink(signer, spec);
    prev_ = built.id;
    base::Result<std::shared_ptr<ChainLink>> link = ImportLinkFromServer(g_, chain.get(), built.record, oxbeam1::UID());
    EXPECT_TRUE(link.ok()) << link.error().Message();
    chain->chainLinks.push_back(*link);
    return built.sig_id.String();
  }
  std::string Revoke(const std::string& sig_id) {
    return Add("revoke", {{"body.revoke.sig_id", jsonw::Wrapper::NewString(sig_id)}});
  }
  std::string Social(const std::string& service, const std::string& user) {
    return Add("web_service_binding",
               {{"body.service", Json(R"({"name":")" + service + R"(","username":")" + user + R"("})")}});
  }
  // `protocol` as a service block gives it: "https:", "http:" or "dns".
  std::string Site(const std::string& protocol, const std::string& host) {
    const char* member = protocol == "dns" ? "domain" : "hostname";
    return Add("web_service_binding", {{"body.service", Json(R"({"protocol":")" + protocol + R"(",")" + member +
                                                             R"(":")" + host + R"("})")}});
  }
  // A track of `name` under the UID of `uid_of`, with more of the statement
  // (the members of "body.track" beside "basics" and "id").
  std::string Track(const std::string& name, const std::string& uid_of, const std::string& more = "") {
    return Add("track", {{"body.track", Json(R"({"basics":{"username":")" + name + R"("},"id":")" +
                                             UsernameToUID(uid_of).String() + "\"" +
                                             (more.empty() ? "" : "," + more) + "}")}});
  }
  std::shared_ptr<IdentityTable> Table(std::shared_ptr<UserSigHints> hints = nullptr) {
    auto [table, err] = IdentityTable::New(&g_, signer.GetKID(), chain, std::move(hints));
    EXPECT_FALSE(err) << err.Message();
    return table;
  }

 private:
  GlobalContext& g_;
  std::string owner_;
  LinkID prev_;

 public:
  NaclSigningKeyPair signer;
  std::shared_ptr<SigChain> chain;
};

}  // namespace libob::testing
