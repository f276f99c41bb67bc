// Fakes for proof checks: a proof context that logs into memory and a
// scraper that serves pages from a table.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libob/api/api.h"
#include "libob/services/proof_context.h"

namespace pvl::testing {

// Collects the debug lines of a check.
class LineSink;

class FakeProofContext : public libob::ProofContext {
 public:
  FakeProofContext();
  // No API engines: proof checks reach outside through their CheckEnv.
  std::shared_ptr<libob::API> GetAPI() const override { return nullptr; }
  std::string GetAppType() const override { return "desktop"; }
  std::shared_ptr<libob::DNSNameServerFetcher> GetDNSNameServerFetcher() const override { return nullptr; }
  std::shared_ptr<libob::ExternalAPI> GetExternalAPI() const override { return nullptr; }
  std::shared_ptr<logger::Logger> GetLog() const override { return log_; }
  const base::Context& GetNetContext() const override { return net_; }
  std::shared_ptr<libob::PvlSource> GetPvlSource() const override { return nullptr; }
  std::string GetServerURI() const override { return server_uri; }

  // Every debug line so far, joined by newlines.
  std::string Lines() const;

  std::string server_uri = "https://api.example.test:4443";

 private:
  std::shared_ptr<LineSink> sink_;
  std::shared_ptr<logger::Logger> log_;
  base::Context net_ = base::Context::Background();
};

// Serves `pages` by URL; a page's status other than 200 fails the request
// as the API engine does, and an unknown URL fails like a refused connection.
class FakeScraper : public libob::ExternalAPI {
 public:
  struct Page {
    int status = 200;
    std::string body;
  };
  std::map<std::string, Page> pages;
  std::vector<std::string> calls;  // the URLs asked for, in order

  base::Result<libob::ExternalAPIRes> Get(const libob::APIArg& arg) override;
  base::Result<libob::ExternalHTMLRes> GetHTML(const libob::APIArg& arg) override;
  base::Result<libob::ExternalTextRes> GetText(const libob::APIArg& arg) override;
  base::Result<libob::ExternalAPIRes> Post(const libob::APIArg& arg) override { return Get(arg); }
  base::Result<libob::ExternalHTMLRes> PostHTML(const libob::APIArg& arg) override { return GetHTML(arg); }

 private:
  base::Result<Page> Serve(const libob::APIArg& arg);
  std::mutex mu_;
};

}  // namespace pvl::testing
