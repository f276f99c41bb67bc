// Independent peers: the system's curl command against the loopback test
// server, and a Python standard-library HTTPS server that records what the
// engine sent as it received it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "libob/apiengine/engine_fixture.h"
#include "libob/tables/version.h"

namespace libob {
namespace {

using testing::FakeSessionReader;
using testing::ServedRequest;

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so a command started next can read the whole text.
std::string WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

// Runs the command; its standard output and its exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {"", -1};
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the command to end. A command killed by a signal has no exit status and gives
  // -1, so it can't pass for success.
  int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class PeersTest : public testing::EngineFixture {};

TEST_F(PeersTest, CurlChecksTheTestServer) {
  if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/curl";
  const std::string ca = WriteFile(dir_.path() + "/ca.pem", certs_.ca_pem);
  Reply(R"({"status":{"code":0},"from":"server"})");
  // The proxy option keeps proxy variables of the environment from diverting the call. Standard
  // error joins the output, so a failed check prints curl's own message.
  auto [out, status] = RunCommand("/usr/bin/curl -sS --noproxy '*' --cacert " + ca + " -H 'X-Peer: curl' --data 'a=1&b=2' " +
                           server_uri_ + "/peer 2>&1");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, R"({"status":{"code":0},"from":"server"})");
  ASSERT_EQ(Seen().size(), 1u);
  ServedRequest r = Seen()[0];
  EXPECT_EQ(r.method + " " + r.target, "POST /peer");
  EXPECT_EQ(r.headers.Get("X-Peer"), "curl");
  EXPECT_EQ(r.body, "a=1&b=2");
  // Without the CA the server's certificate is not trusted.
  auto [refused, code] = RunCommand("/usr/bin/curl -sS --noproxy '*' --cacert /dev/null " + server_uri_ + "/x 2>/dev/null");
  EXPECT_NE(code, 0);
}

TEST_F(PeersTest, PythonServerRecordsWhatWasSent) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string cert = WriteFile(dir_.path() + "/cert.pem", certs_.cert_pem);
  const std::string key = WriteFile(dir_.path() + "/key.pem", certs_.key_pem);
  FILE* server = popen(("/usr/bin/python3 " + std::string(TARN_RECORDING_SERVER) + " " + cert + " " + key + " 2").c_str(), "r");
  ASSERT_NE(server, nullptr);
  // Reads one line without its newline, blocking until it arrives; at end of file it returns what
  // it has, which is empty if the server has ended.
  auto line = [&] {
    std::string out;
    for (int c = fgetc(server); c != EOF && c != '\n'; c = fgetc(server)) out += static_cast<char>(c);
    return out;
  };
  // The server prints its port first, so this read also holds the test back until the server has
  // got that far.
  const std::string port = line();
  ASSERT_FALSE(port.empty());
  const std::string uri = "https://localhost:" + port;
  SetVar("OXBEAM_SERVER_URI", uri.c_str());
  auto engine = Engine();
  ASSERT_NE(engine, nullptr);

  APIArg post;
  post.Endpoint = "peer/post";
  post.SessionType = APISessionType::REQUIRED;
  post.SessionR = std::make_shared<FakeSessionReader>();
  // The keys are deliberately out of order: the body expected below is sorted, with true sent as 1
  // and the blank as a plus sign.
  post.Args = HTTPArgs{{"z", S("last one")}, {"a", I(1)}, {"m", B(true)}};
  base::Result<APIRes> res = engine->Post(post);
  ASSERT_TRUE(res.ok()) << res.error().Message();
  APIArg get;
  get.Endpoint = "peer/get";
  get.Args = HTTPArgs{{"q", S("a&b")}};
  ASSERT_TRUE(engine->Get(get).ok());

  auto first = jsonw::Wrapper::Unmarshal(line());
  auto second = jsonw::Wrapper::Unmarshal(line());
  // pclose waits for the server to exit and closes the pipe, so both records must be read before
  // it.
  pclose(server);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // A missing or non-string member reads as empty, so the empty session expected of the GET also
  // covers a header that was never sent.
  auto text = [](const jsonw::Wrapper& w, std::string_view path) { return w.AtPath(path).GetString().value_or(""); };
  EXPECT_EQ(text(*first, "method"), "POST");
  EXPECT_EQ(text(*first, "path"), "/_/api/1.0/peer/post.json");
  EXPECT_EQ(text(*first, "body"), "a=1&m=1&z=last+one");
  EXPECT_EQ(text(*first, "headers.Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(text(*first, "headers.X-Oxbeam-Session"), "reader-session");
  EXPECT_EQ(text(*first, "headers.X-CSRF-Token"), "reader-csrf");
  EXPECT_EQ(text(*first, "headers.User-Agent"), UserAgent());
  EXPECT_EQ(text(*first, "headers.X-Oxbeam-Client"), "oxbeam.io windows client v" + VersionString() + " windows");
  EXPECT_EQ(text(*second, "method"), "GET");
  // The ampersand belongs to the value and must arrive as %26; sent bare, it would split q into
  // two arguments.
  EXPECT_EQ(text(*second, "path"), "/_/api/1.0/peer/get.json?q=a%26b");
  EXPECT_EQ(text(*second, "body"), "");
  EXPECT_EQ(text(*second, "headers.X-Oxbeam-Session"), "");
}

}  // namespace
}  // namespace libob
