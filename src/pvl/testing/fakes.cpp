#include "pvl/testing/fakes.h"

#include "libob/errors/general_errors.h"
#include "libob/http/html.h"
#include "logger/test_logger.h"

namespace pvl::testing {

class LineSink : public logger::TestLogSink {
 public:
  void Logf(std::string_view line) override {
    std::lock_guard lock(mu);
    lines += std::string(line) + "\n";
  }
  void Fatalf(std::string_view line) override { Logf(line); }
  std::mutex mu;
  std::string lines;
};

namespace {

class NoAPI : public libob::ProofAPI, public libob::ProofExternalAPI {
 public:
  base::Result<jsonw::Wrapper> Get(const base::Context&, std::string_view, const libob::HTTPArgs&, int) override {
    return base::NewError("no API server in tests");
  }
  base::Result<std::string> GetText(const base::Context&, std::string_view) override {
    return base::NewError("no scraper in tests");
  }
};

NoAPI& TheNoAPI() {
  static NoAPI* api = new NoAPI;
  return *api;
}

}  // namespace

FakeProofContext::FakeProofContext()
    : sink_(std::make_shared<LineSink>()), log_(std::make_shared<logger::TestLogger>(sink_)) {}

libob::ProofAPI& FakeProofContext::GetAPI() const { return TheNoAPI(); }
libob::ProofExternalAPI& FakeProofContext::GetExternalAPI() const { return TheNoAPI(); }

std::string FakeProofContext::Lines() const {
  std::lock_guard lock(sink_->mu);
  return sink_->lines;
}

base::Result<FakeScraper::Page> FakeScraper::Serve(const libob::APIArg& arg) {
  std::lock_guard lock(mu_);
  calls.push_back(arg.Endpoint);
  auto it = pages.find(arg.Endpoint);
  if (it == pages.end()) return base::Errorf("dial tcp: connection refused: %s", arg.Endpoint);
  if (it->second.status != 200) return libob::APIError("HTTP error", it->second.status);
  return it->second;
}

base::Result<libob::ExternalAPIRes> FakeScraper::Get(const libob::APIArg& arg) {
  TARN_ASSIGN_OR_RETURN(Page p, Serve(arg));
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper body, jsonw::Wrapper::Unmarshal(p.body));
  return libob::ExternalAPIRes{p.status, std::move(body)};
}

base::Result<libob::ExternalHTMLRes> FakeScraper::GetHTML(const libob::APIArg& arg) {
  TARN_ASSIGN_OR_RETURN(Page p, Serve(arg));
  TARN_ASSIGN_OR_RETURN(libob::HTMLDocument doc, libob::ParseHTML(p.body));
  return libob::ExternalHTMLRes{p.status, std::move(doc)};
}

base::Result<libob::ExternalTextRes> FakeScraper::GetText(const libob::APIArg& arg) {
  TARN_ASSIGN_OR_RETURN(Page p, Serve(arg));
  return libob::ExternalTextRes{p.status, std::move(p.body)};
}

}  // namespace pvl::testing
