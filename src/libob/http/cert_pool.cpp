#include "libob/http/cert_pool.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "libob/http/client_config.h"

namespace libob {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string ToPEM(X509* cert) {
  BioPtr out(BIO_new(BIO_s_mem()), &BIO_free);
  if (out == nullptr || PEM_write_bio_X509(out.get(), cert) != 1) return {};
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

size_t CertPool::AppendCertsFromPEM(std::string_view pem) {
  if (pem.empty() || pem.size() > static_cast<size_t>(INT32_MAX)) return 0;
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (in == nullptr) return 0;
  size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
    std::string one = ToPEM(cert);
    X509_free(cert);
    if (one.empty()) continue;
    pems_.push_back(std::move(one));
    ++added;
  }
  ERR_clear_error();  // the read that ends the loop leaves an error queued
  return added;
}

std::string CertPool::PEM() const {
  std::string out;
  for (const std::string& p : pems_) out += p;
  return out;
}

base::Result<CertPool> ParseCA(std::string_view pem) {
  CertPool pool;
  if (pool.AppendCertsFromPEM(pem) == 0) return base::NewError("Could not read CA for " + std::string(kMakerDomain));
  return pool;
}

std::string ShortCA(std::string_view pem) {
  std::string out;
  size_t start = 0;
  for (int line = 0; line < 3; ++line) {
    size_t end = pem.find('\n', start);
    if (line > 0) out += ' ';
    out += pem.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out + "...";
}

}  // namespace libob
