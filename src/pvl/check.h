// Checking one posted identity proof: the entry point of the interpreter.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libob/api/api.h"
#include "libob/naclwrap/sig_strings.h"
#include "libob/services/proof_checker.h"
#include "libob/services/proof_context.h"
#include "protocol/oxbeam1/enums.h"

namespace pvl {

// TXT lookups, so that tests can answer them without a network.
class TxtResolver {
 public:
  virtual ~TxtResolver() = default;
  virtual base::Result<std::vector<std::string>> LookupTXT(const base::Context& ctx, std::string_view domain) = 0;
};

// Canned TXT answers for tests: a missing domain clears IsOk and gives no
// records; an answer of exactly "ERROR" fails with "fake dns error".
class StubDNSEngine : public TxtResolver {
 public:
  explicit StubDNSEngine(std::map<std::string, std::vector<std::string>, std::less<>> canned)
      : canned_(std::move(canned)) {}
  base::Result<std::vector<std::string>> LookupTXT(const base::Context& ctx, std::string_view domain) override;
  bool IsOk() const { return ok_; }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> canned_;
  bool ok_ = true;
};

// Opens armoured PGP signatures; the PGP key code provides it.
class PGPSigOpener {
 public:
  virtual ~PGPSigOpener() = default;
  virtual base::Result<libob::OpenedSignature> OpenPGPSig(std::string_view armored) = 0;
};

// What a check reaches outside through.
struct CheckEnv {
  libob::ExternalAPI* scraper = nullptr;  // null: every fetch fails
  TxtResolver* resolver = nullptr;        // null: every TXT lookup fails
  PGPSigOpener* pgp = nullptr;            // null: PGP signatures do not open
  std::string issue_tracker = "https://oxbeam.io/issues";
};

// The proof under check.
struct ProofInfo {
  std::string ArmoredSig;
  std::string Username;
  std::string RemoteUsername;
  std::string Hostname;
  std::string Protocol;
  std::string APIURL;
  std::shared_ptr<StubDNSEngine> stub_dns;  // answers TXT lookups when set
};

// The proof as the link and its sig hint describe it, with no stub engine.
ProofInfo NewProofInfo(const libob::ProofLink& link, std::string_view api_url);

// None when the proof is verified; else a libob::ProofError. A faulty
// program gives INVALID_PVL with a generic description; its detail goes to
// the debug log.
[[nodiscard]] base::Error CheckProof(const libob::ProofContext& ctx, const CheckEnv& env, std::string_view pvl,
                                     oxbeam1::ProofType service, const ProofInfo& info);

// What a fetched page or a value read by a pattern may hold.
inline constexpr size_t kMaxInputBytes = 16 << 20;
inline constexpr int64_t kMaxRegexMemory = 8 << 20;

}  // namespace pvl
