/*
 * Backs proof checks with in-memory doubles. The context's logger writes to a LineSink that the
 * context also holds, so Lines can read back what was logged. The scraper's getters all draw their
 * page from Serve and differ only in how they turn its body into a result.
 */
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
  // Only records the line and does not end the process. Logf takes the lock; taking it here as
  // well would deadlock, as std::mutex is not recursive.
  void Fatalf(std::string_view line) override { Logf(line); }
  std::mutex mu;
  std::string lines;
};

FakeProofContext::FakeProofContext()
    : sink_(std::make_shared<LineSink>()), log_(std::make_shared<logger::TestLogger>(sink_)) {}

std::string FakeProofContext::Lines() const {
  std::lock_guard lock(sink_->mu);
  return sink_->lines;
}

base::Result<FakeScraper::Page> FakeScraper::Serve(const libob::APIArg& arg) {
  std::lock_guard lock(mu_);
  // Recorded before the lookup, so requests that fail are listed as well.
  calls.push_back(arg.Endpoint);
  auto it = pages.find(arg.Endpoint);
  if (it == pages.end()) return base::Errorf("dial tcp: connection refused: %s", arg.Endpoint);
  if (it->second.status != 200) return libob::APIError("HTTP error", it->second.status);
  // Returns a copy, so GetText can move the body out without emptying the table.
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
