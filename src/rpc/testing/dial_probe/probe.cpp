// Usage: rpc_dial_probe host:port root-certificates.pem
//
// Dials TLS to the address trusting the given roots and writes one line.
// Prints "connected" and exits 0, or prints the error and exits 1.
#include <cstdio>
#include <fstream>
#include <string>

#include "base/nullable.h"
#include "rpc/tls.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s host:port root-certificates.pem\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream roots;
  roots << in.rdbuf();
  auto [ctx, cancel] = base::Context::Background().WithTimeout(base::kSecond * 30);
  auto conn = rpc::DialTLS(ctx, argv[1], roots.str());
  if (!conn.ok()) {
    std::printf("%s\n", conn.error().Message().c_str());
    return 1;
  }
  auto written = (*conn)->Write(base::AsBytes("call\n"));
  if (!written.ok()) {
    std::printf("%s\n", written.error().Message().c_str());
    return 1;
  }
  std::printf("connected\n");
  cancel();
  return 0;
}
