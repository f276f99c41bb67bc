#include "libob/gpg/gpg_cli.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "base/format.h"
#include "crypto/streams/streams.h"
#include "libob/errors/gpg_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/util/file_util.h"
#include "libob/util/text.h"

extern char** environ;

namespace libob {
namespace {

constexpr std::string_view kTTYVar = "GPG_TTY=";

// One run: the program and a drain task for each output the caller did not
// take. Dropped without a wait, the program is killed and reaped and the
// drains end with their streams.
struct Run {
  std::unique_ptr<Process> process;
  std::vector<std::thread> drains;
  std::array<base::Error, 2> drain_errors;  // one slot per drain
  std::once_flag waited;
  base::Error result;

  ~Run() {
    process->Kill();
    Join();
  }

  void Join() {
    for (std::thread& t : drains) {
      if (t.joinable()) t.join();
    }
  }

  base::Error Wait(const base::Context& ctx) {
    std::call_once(waited, [&] {
      // Drains end when the program does, so a cancelled one is killed first.
      KillOnCancel watch(*process, ctx);
      Join();
      for (const base::Error& err : drain_errors) {
        if (err && !result) result = err;
      }
      base::Error exit = process->Wait(ctx);
      if (exit && !result) result = base::Error(std::make_shared<GpgError>(ErrorToGpgError(exit)));
      if (result && watch.Fired()) result = ctx.Err();
    });
    return result;
  }
};

// Starts a drain of `stream` into the debug log. Its end of the pipe closes
// when it stops, so a program whose line was too long is not left blocked.
void Drain(Run& run, std::unique_ptr<PipeReader> stream, std::shared_ptr<logger::Logger> log) {
  const size_t slot = run.drains.size();
  run.drains.emplace_back([&run, slot, stream = std::move(stream), log = std::move(log)]() mutable {
    run.drain_errors[slot] = DrainPipe(*stream, [&](std::string_view line) { log->Debug("%s", line); });
    stream.reset();
  });
}

base::Result<std::string> ReadAll(PipeReader& stream) {
  std::string out;
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    base::Result<size_t> n = stream.Read(buffer);
    if (!n.ok()) {
      if (n.error() == base::EndOfStream()) return out;
      return n.error();
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

std::string WithoutCR(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Reads standard output to its end, then waits. The output is closed
// before the wait, so a failed read cannot leave the program blocked on it.
base::Result<std::string> Output(std::unique_ptr<PipeReader>& out, const std::function<base::Error()>& wait,
                                 bool keep_cr = false) {
  base::Result<std::string> text = ReadAll(*out);
  out.reset();
  base::Error err = wait();
  if (!text.ok()) return text.error();
  if (err) return err;
  return keep_cr ? std::move(*text) : WithoutCR(std::move(*text));
}

// Writes `input` beside the reading of the output, so that a program that
// writes while it reads cannot block on a full pipe. A failed write (the
// program gone) shows in the program's result.
base::Result<std::string> Communicate(RunGpg2Res& res, std::span<const uint8_t> input) {
  std::thread writer([in = std::move(res.Stdin), input]() mutable {
    (void)in->Write(input);
    in.reset();
  });
  return Output(res.Stdout, [&] {
    writer.join();
    return res.Wait(base::Context::Background());
  });
}

std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += " ";
    out += a;
  }
  return out;
}

// This process's environment with GPG_TTY set to `tty`, in place of any it had.
std::vector<std::string> EnvironmentWithTTY(const std::string& tty) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(kTTYVar)) env.emplace_back(*e);
  }
  env.push_back(std::string(kTTYVar) + tty);
  return env;
}

}  // namespace

base::Error GpgCLI::Configure() {
  std::lock_guard lock(mu_);
  const Env& env = G().GetEnv();
  const std::string program = env.GetGpg();
  std::vector<std::string> options = env.GetGpgOptions();
  std::string path;
  if (!program.empty()) {
    TARN_RETURN_IF_ERROR(canExec(program));
    path = program;
  } else {
    base::Result<std::string> found = LookPath("gpg2");
    if (!found.ok()) found = LookPath("gpg");
    if (!found.ok()) return found.error();
    path = *found;
  }
  G().GetLog()->Debug("| configured GPG w/ path: %s", path);
  path_ = std::move(path);
  options_ = std::move(options);
  return {};
}

base::Result<bool> GpgCLI::CanExec() {
  base::Error err = Configure();
  if (IsExecError(err)) return false;
  if (err) return err;
  return true;
}

std::string GpgCLI::Path() {
  base::Result<bool> ok = CanExec();
  if (!ok.ok() || !*ok) return "";
  std::lock_guard lock(mu_);
  return path_;
}

void GpgCLI::SetTTY(std::string tty) {
  std::lock_guard lock(mu_);
  tty_ = std::move(tty);
}

PreparedCommand GpgCLI::MakeCmd(const std::vector<std::string>& args, const std::string& tty) const {
  PreparedCommand cmd;
  std::string terminal = tty;
  {
    std::lock_guard lock(mu_);
    cmd.path = path_;
    if (G().IsService()) cmd.args.push_back("--no-tty");
    cmd.args.insert(cmd.args.end(), options_.begin(), options_.end());
    if (terminal.empty()) terminal = tty_;
  }
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  std::shared_ptr<logger::Logger> log = G().GetLog();
  log->Debug("| running Gpg: %s %s", cmd.path, Joined(cmd.args));
  if (!terminal.empty()) {
    cmd.env = EnvironmentWithTTY(terminal);
    log->Debug("| setting GPG_TTY=%s", terminal);
  } else {
    log->Debug("| no tty provided, GPG_TTY will not be changed");
  }
  return cmd;
}

RunGpg2Res GpgCLI::Run2(const RunGpg2Arg& arg) {
  RunGpg2Res res;
  {
    std::lock_guard lock(mu_);
    if (path_.empty()) {
      res.Err = base::NewError("no gpg path set");
      return res;
    }
  }
  base::Result<std::unique_ptr<Process>> started = Process::Start(MakeCmd(arg.Arguments, arg.TTY), arg.Stdin);
  if (!started.ok()) {
    res.Err = started.error();
    return res;
  }
  auto run = std::make_shared<Run>();
  run->process = std::move(*started);
  res.Stdin = run->process->TakeStdin();
  if (arg.Stdout) {
    res.Stdout = run->process->TakeStdout();
  } else {
    Drain(*run, run->process->TakeStdout(), G().GetLog());
  }
  if (arg.Stderr) {
    res.Stderr = run->process->TakeStderr();
  } else {
    Drain(*run, run->process->TakeStderr(), G().GetLog());
  }
  res.Wait = [run](const base::Context& ctx) { return run->Wait(ctx); };
  return res;
}

base::Result<std::string> GpgCLI::Version() {
  PreparedCommand cmd;
  {
    std::lock_guard lock(mu_);
    if (!version_.empty()) return version_;
    if (path_.empty()) return base::NewError("no gpg path set");
    cmd.path = path_;
    cmd.args = options_;
  }
  cmd.args.push_back("--version");
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<Process> process, Process::Start(cmd, false));
  Run run;
  run.process = std::move(process);
  Drain(run, run.process->TakeStderr(), G().GetLog());
  std::unique_ptr<PipeReader> out = run.process->TakeStdout();
  // The whole output, carriage returns included.
  TARN_ASSIGN_OR_RETURN(std::string text,
                        Output(out, [&] { return run.Wait(base::Context::Background()); }, /*keep_cr=*/true));
  std::lock_guard lock(mu_);
  version_ = text;
  return text;
}

base::Result<SemanticVersion> GpgCLI::GetSemanticVersion() {
  TARN_ASSIGN_OR_RETURN(std::string text, Version());
  std::vector<std::string> lines;
  for (std::string_view line : SplitString(text, '\n')) lines.emplace_back(line);
  std::vector<std::string> fields;
  for (size_t i = 0; i < lines[0].size();) {
    const size_t start = lines[0].find_first_not_of(" \t\v\f\r", i);
    if (start == std::string::npos) break;
    const size_t end = std::min(lines[0].find_first_of(" \t\v\f\r", start), lines[0].size());
    fields.push_back(lines[0].substr(start, end - start));
    i = end;
  }
  if (fields.size() < 3) return base::Errorf("unhandled gpg version output %q full: %q", lines[0], lines);
  return SemanticVersion::Parse(fields[2]);
}

base::Result<bool> GpgCLI::VersionAtLeast(std::string_view minimum) {
  TARN_ASSIGN_OR_RETURN(SemanticVersion min, SemanticVersion::Parse(minimum));
  TARN_ASSIGN_OR_RETURN(SemanticVersion have, GetSemanticVersion());
  return have >= min;
}

void GpgCLI::LogVersion() {
  base::Result<std::string> v = Version();
  if (v.ok()) {
    G().GetLog()->Debug("GPG version:\n%s", *v);
  } else {
    G().GetLog()->Debug("error getting GPG version: %s", v.error());
  }
}

base::Result<std::shared_ptr<PGPKeyBundle>> GpgCLI::ImportKey(bool secret, const PGPFingerprint& fp,
                                                               const std::string& tty) {
  LogVersion();
  RunGpg2Res res = Run2({.Arguments = {"--armor", secret ? "--export-secret-key" : "--export", fp.String()},
                         .Stdout = true,
                         .TTY = tty});
  if (res.Err) return res.Err;
  TARN_ASSIGN_OR_RETURN(std::string armored, Output(res.Stdout, [&] { return res.Wait(base::Context::Background()); }));
  if (armored.empty()) {
    return base::Error(std::make_shared<NoKeyError>(
        base::Format("No %skey found for fingerprint %s", secret ? "secret " : "", fp.String())));
  }
  ReadKeyResult read = ReadOneKeyFromString(armored);
  read.warnings.Warn(G());
  if (read.err) return read.err;
  if (secret) {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<PGPKeyBundle> pub, ImportKey(false, fp, tty));
    read.bundle->ArmoredPublicKey = pub->ArmoredPublicKey;
    read.bundle->Entity->CopySubkeyRevocations(*pub->Entity);
  }
  return read.bundle;
}

base::Error GpgCLI::ExportKey(const PGPKeyBundle& bundle, bool is_private) {
  LogVersion();
  RunGpg2Res res = Run2({.Arguments = {"--import"}, .Stdin = true});
  if (res.Err) return res.Err;
  streams::BufferWriter armored;
  base::Error encoded = bundle.EncodeToStream(armored, is_private);
  base::Error written;
  if (!encoded) {
    base::Result<size_t> n = res.Stdin->Write(armored.bytes());
    if (!n.ok()) written = n.error();
  }
  res.Stdin.reset();
  base::Error waited = res.Wait(base::Context::Background());
  if (encoded) return encoded;
  // A program that ends early breaks the pipe: its own failure says why.
  if (written) return waited ? waited : written;
  return waited;
}

base::Result<std::string> GpgCLI::Sign(const PGPFingerprint& fp, std::span<const uint8_t> payload) {
  LogVersion();
  RunGpg2Res res = Run2({.Arguments = {"--armor", "--sign", "-u", fp.String()}, .Stdin = true, .Stdout = true});
  if (res.Err) return res.Err;
  return Communicate(res, payload);
}

GpgIndexResult GpgCLI::Index(bool secret, std::string_view query) {
  std::vector<std::string> args = {"--with-colons", "--fingerprint", secret ? "-K" : "-k"};
  if (!query.empty()) {
    // A query is never read as an option.
    if (query.starts_with("-")) args.push_back("--");
    args.emplace_back(query);
  }
  RunGpg2Res res = Run2({.Arguments = std::move(args), .Stdout = true});
  if (res.Err) return {.err = res.Err};
  GpgIndexResult out = ParseGpgIndexStream(GStrict(), *res.Stdout);
  if (out.err) return out;
  res.Stdout.reset();
  out.err = res.Wait(base::Context::Background());
  return out;
}

std::shared_ptr<GpgClient> NewGpgCLI(GlobalContext& g) { return std::make_shared<GpgCLI>(&g); }

}  // namespace libob
