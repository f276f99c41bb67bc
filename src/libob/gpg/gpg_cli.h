// GpgCLI: the user's own GPG program, found from the settings or the search
// path and run directly with an argument list (never through a shell). It
// copies keys out of GPG and into it, signs with keys that only GPG holds and
// reports GPG's version. Every run goes through Run2.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libob/globals/components.h"
#include "libob/globals/global_context.h"
#include "libob/gpg/gpg_index.h"
#include "libob/gpg/process.h"
#include "libob/gpg/semantic_version.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "libob/pgp/key_bundle.h"

namespace libob {

struct RunGpg2Arg {
  std::vector<std::string> Arguments;
  bool Stdin = false;   // the caller writes the program's standard input
  bool Stderr = false;  // the caller reads standard error
  bool Stdout = false;  // the caller reads standard output
  std::string TTY;      // empty: the client's
};

struct RunGpg2Res {
  std::unique_ptr<PipeWriter> Stdin;
  std::unique_ptr<PipeReader> Stdout;
  std::unique_ptr<PipeReader> Stderr;
  // Takes the drains' results and then the program's: the first error of a
  // drain (a line over 64 KiB, a read error), else the program's failure as
  // GpgError. When the context ends first, the program is killed and the
  // context's error returned. A second call gives the first call's result.
  // Close Stdin first.
  std::function<base::Error(const base::Context&)> Wait;
  base::Error Err;
};

class GpgCLI : public GpgClient, public Contextified {
 public:
  explicit GpgCLI(GlobalContext* g) : Contextified(g) {}

  // Finds the program again from the current settings.
  base::Error Configure();
  // False without error when the program cannot be run.
  base::Result<bool> CanExec();
  // Empty when the program cannot be run.
  std::string Path();
  // The terminal of runs that name none.
  void SetTTY(std::string tty);

  // The version query's whole output, cached after the first success.
  base::Result<std::string> Version();
  base::Result<SemanticVersion> GetSemanticVersion();
  base::Result<bool> VersionAtLeast(std::string_view minimum);

  PreparedCommand MakeCmd(const std::vector<std::string>& args, const std::string& tty) const;
  RunGpg2Res Run2(const RunGpg2Arg& arg);

  // The key GPG holds under `fp`; a secret key carries the public copy's
  // armour and subkey revocations.
  base::Result<std::shared_ptr<PGPKeyBundle>> ImportKey(bool secret, const PGPFingerprint& fp,
                                                        const std::string& tty);
  // Hands the key to GPG.
  base::Error ExportKey(const PGPKeyBundle& bundle, bool is_private);
  // An armoured message holding `payload` signed by GPG's secret key `fp`.
  virtual base::Result<std::string> Sign(const PGPFingerprint& fp, std::span<const uint8_t> payload);
  // GPG's secret or public keys, those that match `query` when it is set. A
  // listing that cannot be read is returned at once, the program killed.
  GpgIndexResult Index(bool secret, std::string_view query);

 private:
  void LogVersion();

  mutable std::mutex mu_;  // held for the whole of Configure; guards the fields below
  std::string path_;
  std::vector<std::string> options_;
  std::string version_;
  std::string tty_;
};

// The context's GPG client: a GpgCLI.
std::shared_ptr<GpgClient> NewGpgCLI(GlobalContext& g);

}  // namespace libob
