/*
 * Makes a throwaway CA and a server certificate under it, and returns them as PEM text with the
 * server's key. Both certificates go through the same steps: NewCertificate fills in the basic
 * fields, AddExtension adds the extensions, and X509_sign comes last because the signature covers
 * all of that. The checked steps end the process on failure, so a test never runs with half-made
 * certificates.
 */
#include "rpc/testing/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>

#include "base/fatal.h"

namespace rpc_testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) base::Fatal(std::string("test certificates: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// For the CA, `issuer` is the certificate itself. The context gives OpenSSL both certificates,
// which it needs for values it computes: "hash" derives the subject key identifier from the public
// key already set in `cert`.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer_key` as
// `issuer` (itself when null).
Cert NewCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key) {
  // Returned without a signature: the callers still have extensions to add, and changing the
  // certificate after signing would make the signature invalid.
  Cert cert(X509_new());
  Check(cert != nullptr, "certificate");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof(serial)) == 1, "serial");
  // With the top bit clear the serial is encoded in at most 16 bytes, with no extra zero byte to
  // keep it positive: 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Offsets are seconds from now. Starting an hour back keeps a clock that runs slightly behind
  // from finding the certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // The name is copied, so the subject has to be filled in first; without an issuer the
  // certificate names itself.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data;
  long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  std::string out(data, size);
  BIO_free(bio);
  return out;
}

std::string Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and loads without a password.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data;
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, size);
  BIO_free(bio);
  return out;
}

}  // namespace

TestCertificates MakeTestCertificates(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses,
                                      const std::string& common_name) {
  // Each CA has a name of its own, so that a pool of several finds the right
  // issuer by name as it would in the field.
  static std::atomic<int> serial{0};
  Key ca_key = NewKey();
  // The atomic increment gives concurrent callers different numbers; the first CA is "tarn test CA
  // 1".
  Cert ca = NewCertificate(ca_key.get(), "tarn test CA " + std::to_string(++serial), nullptr, nullptr);
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, or 0 when it fails.
  Check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

  Key key = NewKey();
  const std::string subject = !common_name.empty() ? common_name : dns_names.empty() ? "server" : dns_names[0];
  Cert cert = NewCertificate(key.get(), subject, ca.get(), ca_key.get());
  std::string names;
  for (const std::string& dns : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  AddExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  if (!names.empty()) AddExtension(cert.get(), ca.get(), NID_subject_alt_name, names);
  Check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

  // The CA's key is not returned and is freed here, so nothing further can be signed by this CA.
  return TestCertificates{Pem(ca.get()), Pem(cert.get()), Pem(key.get())};
}

}  // namespace rpc_testing
