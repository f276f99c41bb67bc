#include "libob/gpg/gpg_cli.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/testing/entities.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/gpg_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/pgp/parsed_sig.h"

namespace libob {
namespace {

namespace ot = openpgp::testing;
using packet::testing::Cat;
using packet::testing::Wire;

// Every run of the fake program records its arguments (one a line) and its
// GPG_TTY in files numbered by the run, answers the version query from
// version.txt, and then runs the test's own shell lines.
constexpr std::string_view kRecord = R"(
n=$(( $(cat "$d/runs" 2>/dev/null || echo 0) + 1 )); echo $n > "$d/runs"
: > "$d/argv.$n"; for a in "$@"; do printf '%s\n' "$a" >> "$d/argv.$n"; done
printf '%s' "${GPG_TTY-unset}" > "$d/tty.$n"
for a in "$@"; do if [ "$a" = --version ]; then cat "$d/version.txt"; exit 0; fi; done
)";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string Armor(std::string_view type, const Wire& body) {
  streams::BufferWriter out;
  auto enc = armor::Encode(out, type, {});
  EXPECT_TRUE(enc.ok());
  EXPECT_FALSE((*enc)->Write(body));
  EXPECT_FALSE((*enc)->Close());
  return std::string(out.bytes().begin(), out.bytes().end());
}

std::string WithCRLF(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class GpgCLITest : public ::testing::Test {
 protected:
  GpgCLITest() {
    t_.SetVar("GPG", nullptr);
    Spit(Dir("version.txt"), "gpg (GnuPG) 2.2.40\nlibgcrypt 1.10.1\n");
  }

  std::string Dir(std::string_view name) const { return t_.dir() + "/" + std::string(name); }

  // Writes an executable fake program named `name` in the test's folder.
  std::string Fake(std::string_view body, std::string_view name = "fake-gpg") {
    const std::string path = Dir(name);
    Spit(path, "#!/bin/sh\nd='" + t_.dir() + "'\n" + std::string(kRecord) + std::string(body) + "\n");
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path;
  }

  // Configures the client with a fake program that runs `body`.
  void Use(std::string_view body) {
    path_ = Fake(body);
    t_.SetConfig("gpg.command", "\"" + path_ + "\"");
    ASSERT_FALSE(cli_.Configure());
  }

  int Runs() const { return std::atoi(Slurp(Dir("runs")).c_str()); }
  std::vector<std::string> Argv(int run) const { return Lines(Slurp(Dir("argv." + std::to_string(run)))); }
  std::string TTY(int run) const { return Slurp(Dir("tty." + std::to_string(run))); }

  testing::APITestContext t_;
  GpgCLI cli_{&t_.g()};
  std::string path_;
  const PGPFingerprint fp_ = PGPFingerprintFromHex("000102030405060708090a0b0c0d0e0f10111213").value();
  const std::string hex_ = "000102030405060708090a0b0c0d0e0f10111213";
};

TEST_F(GpgCLITest, CommandLines) {
  struct Case {
    const char* name;
    bool service;
    std::function<void(GpgCLI&, const PGPFingerprint&)> op;
    std::vector<std::string> own;
  };
  const Case cases[] = {
      {"sign as the service", true, [](GpgCLI& c, const PGPFingerprint& fp) { (void)c.Sign(fp, {}); },
       {"--armor", "--sign", "-u"}},
      {"sign", false, [](GpgCLI& c, const PGPFingerprint& fp) { (void)c.Sign(fp, {}); }, {"--armor", "--sign", "-u"}},
      {"public export", false, [](GpgCLI& c, const PGPFingerprint& fp) { (void)c.ImportKey(false, fp, ""); },
       {"--armor", "--export"}},
      {"secret export", false, [](GpgCLI& c, const PGPFingerprint& fp) { (void)c.ImportKey(true, fp, ""); },
       {"--armor", "--export-secret-key"}},
      {"import", false,
       [](GpgCLI& c, const PGPFingerprint&) { (void)c.ExportKey(PGPKeyBundle(ot::MustReadEntity(ot::SimpleKey().Public())), false); },
       {"--import"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::APITestContext t;
    t.SetVar("GPG", nullptr);
    if (c.service) t.g().SetService();
    const std::string dir = t.dir();
    Spit(dir + "/version.txt", "gpg (GnuPG) 2.2.40\n");
    const std::string path = dir + "/fake-gpg";
    Spit(path, "#!/bin/sh\nd='" + dir + "'\n" + std::string(kRecord));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    t.SetConfig("gpg.command", "\"" + path + "\"");
    t.SetConfig("gpg.options", R"(["--homedir", "/a b"])");
    GpgCLI cli(&t.g());
    ASSERT_FALSE(cli.Configure());
    c.op(cli, fp_);

    // The version query first, with the options only.
    EXPECT_EQ(Lines(Slurp(dir + "/argv.1")), (std::vector<std::string>{"--homedir", "/a b", "--version"}));
    std::vector<std::string> want;
    if (c.service) want.push_back("--no-tty");
    want.insert(want.end(), {"--homedir", "/a b"});
    want.insert(want.end(), c.own.begin(), c.own.end());
    if (c.own.size() > 1) want.push_back(hex_);
    EXPECT_EQ(Lines(Slurp(dir + "/argv.2")), want);
    std::string joined;
    for (const std::string& a : want) joined += " " + a;
    EXPECT_NE(t.AllLogText().find("| running Gpg: " + path + joined + "\n"), std::string::npos) << t.AllLogText();
  }
}

TEST_F(GpgCLITest, TerminalIsPassedOnlyWhenKnown) {
  Use("");
  ASSERT_FALSE(cli_.ImportKey(false, fp_, "").ok());  // the version query is run 1
  EXPECT_EQ(TTY(2), "unset");
  EXPECT_NE(t_.AllLogText().find("| no tty provided, GPG_TTY will not be changed"), std::string::npos);
  cli_.SetTTY("/dev/pts/7");
  ASSERT_FALSE(cli_.ImportKey(false, fp_, "").ok());
  EXPECT_EQ(TTY(3), "/dev/pts/7");
  EXPECT_NE(t_.AllLogText().find("| setting GPG_TTY=/dev/pts/7"), std::string::npos);
  ASSERT_FALSE(cli_.ImportKey(false, fp_, "/dev/pts/9").ok());
  EXPECT_EQ(TTY(4), "/dev/pts/9");
  // The version query never gets a terminal.
  EXPECT_EQ(TTY(1), "unset");
  EXPECT_EQ(Runs(), 4);
}

TEST_F(GpgCLITest, FindsTheProgram) {
  const std::string bin = Dir("bin");
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  t_.SetVar("PATH", bin.c_str());
  // Nothing to find: false without error, and no path.
  base::Result<bool> none = cli_.CanExec();
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_FALSE(*none);
  EXPECT_EQ(cli_.Path(), "");
  EXPECT_TRUE(cli_.Configure());
  EXPECT_EQ(cli_.Run2({.Arguments = {"-k"}}).Err.Message(), "no gpg path set");

  Fake("", "bin/gpg");
  EXPECT_EQ(cli_.Path(), bin + "/gpg");
  Fake("", "bin/gpg2");
  EXPECT_EQ(cli_.Path(), bin + "/gpg2");
  EXPECT_NE(t_.AllLogText().find("| configured GPG w/ path: " + bin + "/gpg2"), std::string::npos);

  // A set program wins, and one that cannot run is no error either.
  const std::string plain = Dir("not-executable");
  Spit(plain, "#!/bin/sh\n");
  t_.SetConfig("gpg.command", "\"" + plain + "\"");
  base::Result<bool> cannot = cli_.CanExec();
  ASSERT_TRUE(cannot.ok()) << cannot.error().Message();
  EXPECT_FALSE(*cannot);
  EXPECT_EQ(cli_.Path(), "");
  const std::string set = Fake("", "set-gpg");
  t_.SetConfig("gpg.command", "\"" + set + "\"");
  EXPECT_EQ(cli_.Path(), set);
}

TEST_F(GpgCLITest, WaitGivesTheProgramsFailureOnce) {
  Use("echo 'bad things' >&2; exit 2");
  RunGpg2Res res = cli_.Run2({.Arguments = {"-k"}});
  ASSERT_FALSE(res.Err);
  base::Error err = res.Wait(base::Context::Background());
  ASSERT_TRUE(base::isType<GpgError>(err));
  EXPECT_EQ(err.Message(), "GPG error: exit status 2");
  EXPECT_EQ(res.Wait(base::Context::Background()), err);
  EXPECT_NE(t_.AllLogText().find("bad things"), std::string::npos);
}

TEST_F(GpgCLITest, AnUndrainedLineTooLongIsTheError) {
  // The program goes on writing after the long line, and exits with a failure.
  Use("head -c 70000 /dev/zero | tr '\\0' a >&2; echo >&2; echo more >&2; exit 4");
  RunGpg2Res res = cli_.Run2({.Arguments = {"-k"}});
  ASSERT_FALSE(res.Err);
  base::Error err = res.Wait(base::Context::Background());
  ASSERT_TRUE(err);
  EXPECT_FALSE(base::isType<GpgError>(err));
  EXPECT_NE(err.Message().find("too long"), std::string::npos) << err.Message();
}

TEST_F(GpgCLITest, ACancelledWaitKillsTheProgram) {
  // The program would run for long; its output is drained, so the drains
  // must end with it too.
  Use("echo started >&2; exec sleep 1000");
  struct Case {
    const char* name;
    bool cancel_first;
  } cases[] = {{"cancelled before the wait", true}, {"cancelled during the wait", false}};
  for (const Case& c : cases) {
    RunGpg2Res res = cli_.Run2({.Arguments = {"-k"}});
    ASSERT_FALSE(res.Err);
    auto [ctx, cancel] = base::Context::Background().WithCancel();
    base::Error err;
    if (c.cancel_first) {
      cancel();
      err = res.Wait(ctx);
    } else {
      std::thread waiter([&, &ctx = ctx] { err = res.Wait(ctx); });
      cancel();
      waiter.join();
    }
    EXPECT_EQ(err.Message(), "context canceled") << c.name;
    EXPECT_EQ(res.Wait(base::Context::Background()), err) << c.name;
  }

  // A program that ends by itself keeps its own result under a live context.
  Use("exit 3");
  RunGpg2Res res = cli_.Run2({.Arguments = {"-k"}});
  ASSERT_FALSE(res.Err);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  EXPECT_EQ(res.Wait(ctx).Message(), "GPG error: exit status 3");
  cancel();
}

TEST_F(GpgCLITest, ARunDroppedBeforeItsWaitLeavesNoChild) {
  Use("echo $$; exec sleep 1000");
  pid_t pid = 0;
  {
    RunGpg2Res res = cli_.Run2({.Arguments = {"-k"}, .Stdout = true});
    ASSERT_FALSE(res.Err);
    std::vector<uint8_t> buf(32);
    base::Result<size_t> n = res.Stdout->Read(buf);
    ASSERT_TRUE(n.ok());
    pid = std::atoi(std::string(buf.begin(), buf.begin() + *n).c_str());
    ASSERT_GT(pid, 0);
  }
  // Killed and reaped: the pid names no process, not even a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(GpgCLITest, SignStreamsBothWaysAndDropsCarriageReturns) {
  Use("sed 's/$/\\r/'");
  const std::string payload = "line one\nline two\n";
  base::Result<std::string> out = cli_.Sign(fp_, base::AsBytes(payload));
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, payload);

  // 4 MiB through a program that writes while it reads: more than both
  // pipes hold, so writing all before reading would never end.
  std::string big(4 << 20, 'x');
  for (size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
  base::Result<std::string> echoed = cli_.Sign(fp_, base::AsBytes(big));
  ASSERT_TRUE(echoed.ok()) << echoed.error().Message();
  EXPECT_TRUE(*echoed == big);
}

TEST_F(GpgCLITest, AProgramThatExitsEarlyGivesAnErrorNotASignal) {
  Use("exit 3");
  const std::string big(4 << 20, 'x');
  base::Result<std::string> out = cli_.Sign(fp_, base::AsBytes(big));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "GPG error: exit status 3");
}

TEST_F(GpgCLITest, ImportKey) {
  const ot::SimpleKey k;
  const Wire identity =
      Cat({ot::UserIdPacket(k.id), ot::UserIdSig(k.id, *k.primary, *k.primary, packet::SigTypePositiveCert)});
  const std::string pub = Armor(openpgp::PublicKeyType, k.Public());
  const std::string sec = Armor(openpgp::PrivateKeyType, Cat({ot::Bytes(*k.primary), identity}));
  Spit(Dir("public.asc"), WithCRLF(pub));
  Spit(Dir("secret.asc"), WithCRLF(sec));
  Use(R"(for a in "$@"; do
  case "$a" in --export-secret-key) cat "$d/secret.asc"; exit 0;; --export) cat "$d/public.asc"; exit 0;; esac
done)");
  base::Result<std::shared_ptr<PGPKeyBundle>> got = cli_.ImportKey(false, fp_, "");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Read from text with CR-LF line ends, kept with LF ones.
  EXPECT_EQ((*got)->ArmoredPublicKey, pub);
  EXPECT_FALSE((*got)->HasSecretKey());
  EXPECT_EQ(Runs(), 2);

  got = cli_.ImportKey(true, fp_, "/dev/pts/3");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE((*got)->HasSecretKey());
  EXPECT_EQ((*got)->ArmoredPublicKey, pub);
  // The version is asked once; the secret import runs twice, both on the caller's terminal.
  ASSERT_EQ(Runs(), 4);
  EXPECT_EQ(Argv(3)[1], "--export-secret-key");
  EXPECT_EQ(Argv(4)[1], "--export");
  EXPECT_EQ(TTY(3), "/dev/pts/3");
  EXPECT_EQ(TTY(4), "/dev/pts/3");
}

TEST_F(GpgCLITest, ImportKeyErrors) {
  Use(R"(if [ -e "$d/garbage" ]; then echo not a key; fi)");
  for (bool secret : {false, true}) {
    base::Result<std::shared_ptr<PGPKeyBundle>> none = cli_.ImportKey(secret, fp_, "");
    ASSERT_FALSE(none.ok());
    ASSERT_TRUE(base::isType<NoKeyError>(none.error()));
    EXPECT_EQ(none.error().Message(),
              std::string("No ") + (secret ? "secret " : "") + "key found for fingerprint " + hex_);
  }
  Spit(Dir("garbage"), "");
  base::Result<std::shared_ptr<PGPKeyBundle>> bad = cli_.ImportKey(false, fp_, "");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(base::isType<NoKeyError>(bad.error()));
}

TEST_F(GpgCLITest, ExportKeyWritesTheArmouredKey) {
  Use(R"(cat > "$d/imported")");
  PGPKeyBundle bundle(ot::MustReadEntity(ot::SimpleKey().Public()));
  ASSERT_FALSE(cli_.ExportKey(bundle, false));
  streams::BufferWriter want;
  ASSERT_FALSE(bundle.EncodeToStream(want, false));
  EXPECT_EQ(Slurp(Dir("imported")), std::string(want.bytes().begin(), want.bytes().end()));

  Use("exit 1");
  EXPECT_EQ(cli_.ExportKey(bundle, false).Message(), "GPG error: exit status 1");
}

TEST_F(GpgCLITest, Versions) {
  struct Case {
    std::string output;
    std::string want;  // the version, or the error
    bool ok;
  };
  const Case cases[] = {
      {"gpg (GnuPG) 2.2.40\nlibgcrypt 1.10.1\n", "2.2.40", true},
      {"gpg (GnuPG)  2.1.11", "2.1.11", true},
      {"gpg GnuPG\nsecond", R"(unhandled gpg version output "gpg GnuPG" full: ["gpg GnuPG" "second"])", false},
      {"", R"(unhandled gpg version output "" full: [""])", false},
  };
  Use("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Spit(Dir("version.txt"), c.output);
    GpgCLI cli(&t_.g());
    ASSERT_FALSE(cli.Configure());
    base::Result<SemanticVersion> v = cli.GetSemanticVersion();
    ASSERT_EQ(v.ok(), c.ok);
    EXPECT_EQ(v.ok() ? v->String() : v.error().Message(), c.want);
  }
  GpgCLI cli(&t_.g());
  ASSERT_FALSE(cli.Configure());
  Spit(Dir("version.txt"), "gpg (GnuPG) 2.2.40\n");
  EXPECT_EQ(cli.VersionAtLeast("2.1.0").value_or(false), true);
  EXPECT_EQ(cli.VersionAtLeast("2.2.40").value_or(false), true);
  EXPECT_EQ(cli.VersionAtLeast("2.10.0").value_or(true), false);
  EXPECT_FALSE(cli.VersionAtLeast("two").ok());
  // Cached: a changed program output is not seen.
  const int runs = Runs();
  Spit(Dir("version.txt"), "gpg (GnuPG) 9.9.9\n");
  EXPECT_EQ(cli.Version().value_or(""), "gpg (GnuPG) 2.2.40\n");
  EXPECT_EQ(Runs(), runs);
}

TEST_F(GpgCLITest, Index) {
  Spit(Dir("listing"),
       "pub:u:2048:1:AA:1500000000:::u:Alice <a@x>::scESC:\n"
       "fpr:::::::::000102030405060708090A0B0C0D0E0F10111213:\n");
  Use(R"(cat "$d/listing"; [ -e "$d/fail" ] && exit 2; exit 0)");
  struct Case {
    bool secret;
    std::string query;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {true, "", {"--with-colons", "--fingerprint", "-K"}},
      {false, "alice", {"--with-colons", "--fingerprint", "-k", "alice"}},
      // A query is never taken for an option.
      {false, "-x", {"--with-colons", "--fingerprint", "-k", "--", "-x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    GpgIndexResult r = cli_.Index(c.secret, c.query);
    ASSERT_FALSE(r.err) << r.err.Message();
    ASSERT_EQ(r.index->Len(), 1u);
    EXPECT_EQ(r.index->AllFingerprints()[0], fp_);
    EXPECT_EQ(Argv(Runs()), c.args);
  }
  Spit(Dir("fail"), "");
  EXPECT_EQ(cli_.Index(false, "").err.Message(), "GPG error: exit status 2");
  // A listing that cannot be read is the error, the keys before it kept.
  Spit(Dir("listing"), "pub:u:2048:1:AA:1500000000:::u:Alice <a@x>::scESC:\npub:u:x\n");
  GpgIndexResult bad = cli_.Index(false, "");
  EXPECT_EQ(bad.err.Message(), "GPG index error at line 2: Not enough fields (need 12)");
  EXPECT_EQ(bad.index->Len(), 1u);
}

TEST(GpgMakersTest, TheContextsClientIsAGpgCLI) {
  testing::APITestContext t([] { Makers().NewGpgCLI = &NewGpgCLI; });
  std::shared_ptr<GpgClient> client = t.g().GetGpgClient();
  EXPECT_NE(std::dynamic_pointer_cast<GpgCLI>(client), nullptr);
  EXPECT_EQ(t.g().GetGpgClient(), client);
}

// The installed program, where there is one, in a home of the test's own:
// our keys go in, its listing and export of them read back, and its
// signature checks out with our reader.
TEST_F(GpgCLITest, TheInstalledGpgServesOurKeys) {
  if (std::system("command -v gpg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gpg installed";
  const std::string home = Dir("gnupg");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  t_.SetConfig("gpg.options", R"(["--homedir", ")" + home + R"(", "--batch", "--pinentry-mode", "loopback"])");
  ASSERT_FALSE(cli_.Configure());
  ASSERT_NE(cli_.Path(), "");

  auto key = ot::EdDSAKey(0x42);
  const std::string alice = "Alice <alice@example.com>";
  PGPKeyBundle pub(ot::MustReadEntity(ot::SimpleKey().Public()));
  PGPKeyBundle secret(ot::MustReadEntity(Cat({packet::testing::EdDSASecretKeyPacket(), ot::UserIdPacket(alice),
                                              ot::UserIdSig(alice, *key, *key, packet::SigTypePositiveCert)})));
  const PGPFingerprint fp = pub.GetFingerprint();
  ASSERT_FALSE(cli_.ExportKey(pub, false));

  GpgIndexResult listed = cli_.Index(false, "");
  ASSERT_FALSE(listed.err) << listed.err.Message();
  ASSERT_EQ(listed.index->Len(), 1u);
  EXPECT_EQ(listed.index->AllFingerprints(), std::vector<PGPFingerprint>{fp});
  EXPECT_EQ(listed.index->Emails.Get("alice@example.com").size(), 1u);

  base::Result<std::shared_ptr<PGPKeyBundle>> back = cli_.ImportKey(false, fp, "");
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ((*back)->GetFingerprint(), fp);
  EXPECT_EQ((*back)->GetPrimaryUID(), alice);
  EXPECT_FALSE((*back)->HasSecretKey());

  ASSERT_FALSE(cli_.ExportKey(secret, true));
  const std::string payload = "signed by gpg";
  base::Result<std::string> sig = cli_.Sign(fp, base::AsBytes(payload));
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  base::Result<ParsedSig> parsed = PGPOpenSig(*sig);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  ASSERT_FALSE(parsed->Verify(pub));
  EXPECT_EQ(std::string(parsed->LiteralData.begin(), parsed->LiteralData.end()), payload);
  (void)std::system(("gpgconf --homedir '" + home + "' --kill all >/dev/null 2>&1").c_str());
}

}  // namespace
}  // namespace libob
