/*
 * Opens a verified TLS connection on top of a TCP dial. DialTLS builds a client context with its
 * trusted roots, dials, ties the session to the host name or IP address being dialled, and runs
 * the handshake under the caller's context. The address and the roots are checked before the dial,
 * so mistakes in them are reported without any network traffic. Ownership moves along: the socket
 * passes from SocketConn to TlsConn, which the caller receives as a base::Conn.
 */
#include "rpc/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "rpc/tcp.h"
#include "rpc/tls_conn.h"

namespace rpc {
namespace {

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Adds every certificate of `pem` that parses; the number added.
int AddCertificates(X509_STORE* store, const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return 0;
  int added = 0;
  for (;;) {
    // The unread byte count before and after a parse shows whether it made progress. Without that
    // check, input that never parses could loop forever.
    const size_t before = BIO_ctrl_pending(bio.get());
    ERR_clear_error();
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert != nullptr) {
      // The store takes its own reference, so ours is released whether or not the certificate was
      // added.
      if (X509_STORE_add_cert(store, cert) == 1) ++added;
      X509_free(cert);
      continue;
    }
    // A block that does not parse is skipped; stop when nothing was read.
    const size_t after = BIO_ctrl_pending(bio.get());
    if (after == 0 || after == before) break;
  }
  // The last read fails at the end of the input and leaves an entry in the thread's OpenSSL error
  // queue, where a later TLS call could take it for its own.
  ERR_clear_error();
  return added;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

base::Result<std::unique_ptr<SSL_CTX, CtxFree>> ClientContext(
    const std::optional<std::string>& root_certificates_pem) {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return base::NetError("tls", OpenSslErrorText());
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  // Set after the context has taken the configuration's defaults, so that no
  // configuration lowers it.
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    return base::NetError("tls", OpenSslErrorText());
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Given roots replace the system's: the default paths are loaded only when no PEM text is
  // passed. Text that yields no certificate is an error and does not fall back to them.
  if (root_certificates_pem) {
    if (AddCertificates(SSL_CTX_get_cert_store(ctx.get()), *root_certificates_pem) == 0) {
      return base::NewError("Unable to load root certificates");
    }
  } else if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return base::NetError("tls", OpenSslErrorText());
  }
  return ctx;
}

}  // namespace

base::Result<std::unique_ptr<base::Conn>> DialTLS(const base::Context& ctx, std::string_view address,
                                                  const std::optional<std::string>& root_certificates_pem,
                                                  base::Duration keep_alive) {
  TARN_ASSIGN_OR_RETURN(auto host_port, SplitHostPort(address));
  const std::string& host = host_port.first;
  // SplitHostPort accepts ":443" with an empty host, which would leave nothing to compare the
  // certificate with.
  if (host.empty()) return base::NetError("tls", "no server name to verify");
  TARN_ASSIGN_OR_RETURN(auto ssl_ctx, ClientContext(root_certificates_pem));
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<SocketConn> tcp, DialTCP(ctx, address, keep_alive));

  // The session keeps a reference to the SSL context, so `ssl_ctx` may go out of scope while the
  // connection lives on.
  SSL* ssl = SSL_new(ssl_ctx.get());
  if (ssl == nullptr) return base::NetError("tls", OpenSslErrorText());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // Names come from the subject alternative names only, never the subject's common name.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  // An IP literal is matched against the certificate's IP entries and is not sent as a server
  // name, since SNI carries DNS names only. A DNS name is set twice: once for verification, and
  // once so that the server can choose its certificate.
  const bool named = IsIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                       : SSL_set1_host(ssl, host.c_str()) == 1 &&
                                             SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  if (!named) {
    // Still a raw pointer owned here, because the handshake has not taken it over yet.
    SSL_free(ssl);
    return base::NetError("tls", "cannot set the server name");
  }
  // The socket passes to the TLS session, which closes it.
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<TlsConn> conn, TlsConn::Handshake(ctx, tcp->Release(), ssl, true));
  return std::unique_ptr<base::Conn>(std::move(conn));
}

}  // namespace rpc
