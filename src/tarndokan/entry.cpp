/*
 * Turns the command line and two environment variables into mount options, passes them to the
 * start function the caller supplies, and maps the outcome to an exit code. Main wraps start: no
 * error becomes 0, and an error's code is returned after its message, if it has one, is printed.
 * The client context is made before the flags are parsed, because the file system's flags are
 * added from it; a context that fails therefore ends even a -version run. The caller must set both
 * output streams, which are used without a null check.
 */
#include "tarndokan/entry.h"

#include <cstdlib>
#include <ostream>

#include "base/format.h"
#include "flag/flag_set.h"
#include "libob/startup/safer_dll.h"
#include "libtarn/config/init_params.h"
#include "libtarn/util/version.h"
#include "logging/record.h"

namespace tarndokan {
namespace {

// An unset variable reads as an empty one; building a std::string from the null pointer would be
// undefined.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Neither block ends in a newline, since the format string below supplies it after each %s.
constexpr const char* kRemoteBlock =
    "    [-debug]\n    [-bserver=host:port] [-mdserver=host:port]\n"
    "    [-log-to-file] [-log-file=path/to/file] [-clean-bcache-cap=0]";
constexpr const char* kLocalBlock =
    "    [-debug]\n    [-bserver=(memory | dir:/path/to/dir | host:port)]\n"
    "    [-mdserver=(memory | dir:/path/to/dir | host:port)]\n    [-localuser=<user>]\n"
    "    [-local-fav-storage=(memory | dir:/path/to/dir)]\n"
    "    [-log-to-file] [-log-file=path/to/file] [-clean-bcache-cap=0]";

}  // namespace

std::string getUsageString(const libtarn::Context& ctx) {
  return base::Format(
      "Usage:\n  tarndokan -version\n\nTo run against remote TARN servers:\n  tarndokan\n"
      "    [-runtime-dir=path/to/dir] [-label=label] [-mount-type=force]\n"
      "    [-mount-flags=n] [-dokan-dll=path/to/dokan.dll]\n%s\n    -mount-from-service | /path/to/mountpoint\n\n"
      "To run in a local testing environment:\n  tarndokan\n"
      "    [-runtime-dir=path/to/dir] [-label=label] [-mount-type=force]\n"
      "    [-mount-flags=n] [-dokan-dll=path/to/dokan.dll]\n%s\n    -mount-from-service | /path/to/mountpoint\n\n"
      "Defaults:\n%s\n",
      kRemoteBlock, kLocalBlock, libtarn::GetDefaultsUsageString(ctx));
}

std::optional<libdokan::StartError> start(const std::vector<std::string>& args, const Entry& entry) {
  // A failure here is printed but does not stop the start.
  if (base::Error err = libob::SaferDLLLoading()) *entry.out << base::Format("SaferDLLLoading failed: %v\n", err);

  flag::FlagSet flags("tarndokan");
  std::string runtimeDir, label, mountType, dokanDll;
  bool version = false, mountFromService = false;
  int64_t mountFlags = 0;
  // The environment only supplies the default, so a flag on the command line wins over it.
  flags.StringVar(&runtimeDir, "runtime-dir", Getenv("OXBEAM_RUNTIME_DIR"), "runtime directory");
  flags.StringVar(&label, "label", Getenv("OXBEAM_LABEL"), "label to help identify if running as a service");
  flags.StringVar(&mountType, "mount-type", "force", "mount type: default, force, none");
  flags.BoolVar(&version, "version", false, "Print version");
  flags.Int64Var(&mountFlags, "mount-flags", 128, "Dokan mount flags");
  flags.StringVar(&dokanDll, "dokan-dll", "", "Absolute path of dokan dll to load");
  flags.BoolVar(&mountFromService, "mount-from-service", false, "get mount path from service");

  base::Result<std::shared_ptr<libtarn::Context>> made = entry.newContext();
  if (!made.ok()) return libdokan::StartError{1, made.error().Message()};
  std::shared_ptr<libtarn::Context> ctx = std::move(made).value();
  // The file system's flags join the same set, so one Parse handles both groups; params is read
  // only after that.
  std::unique_ptr<libtarn::InitParams> params = libtarn::AddFlags(flags, *ctx);
  if (base::Error err = flags.Parse(args)) {
    // A request for help prints the flag list without an error line, yet still exits with 2. The
    // empty message returned below keeps Main from adding a line of its own.
    if (!base::isType<flag::HelpRequestedError>(err)) *entry.err << err.Message() << "\n";
    *entry.err << "Usage of tarndokan:\n" << flags.DefaultsText();
    return libdokan::StartError{2, ""};
  }

  // Comes before the positional arguments are counted, so "-version X: Y:" succeeds.
  if (version) {
    *entry.out << base::Format("%s\n", libtarn::VersionString());
    return std::nullopt;
  }
  const std::vector<std::string>& positional = flags.Args();
  std::string mountPoint;
  if (positional.empty()) {
    // With -mount-from-service the mount point stays empty and is passed on that way.
    if (!mountFromService) {
      *entry.out << getUsageString(*ctx);
      return libdokan::StartError{1, "no mount specified"};
    }
  } else if (positional.size() == 1) {
    mountPoint = positional.front();
  } else {
    *entry.out << getUsageString(*ctx);
    // A flag after the mount point ends up here too: "X: -debug" counts as two positional
    // arguments.
    return libdokan::StartError{1, "extra arguments specified (flags go before the first argument)"};
  }

  libdokan::StartOptions options;
  options.TarnParams = *params;
  options.RuntimeDir = runtimeDir;
  options.Label = label;
  // The narrowing keeps the low 32 bits: 4294967424, which is 2^32 + 128, becomes 128.
  options.DokanConfig.MountFlags = static_cast<dokan::MountFlag>(static_cast<uint64_t>(mountFlags));
  options.DokanConfig.DllPath = dokanDll;
  // The match is exact. Other values, "default" and "Force" among them, set neither field and
  // raise no error.
  options.ForceMount = mountType == "force";
  options.SkipMount = mountType == "none";
  options.MountPoint = mountPoint;
  return entry.start(std::move(options), std::move(ctx));
}

int Main(const std::vector<std::string>& args, const Entry& entry) {
  std::optional<libdokan::StartError> err = start(args, entry);
  if (!err) return 0;
  // An empty message means the reason has already been printed, so errAtStart is not called
  // either.
  if (err->Message.empty()) return err->Code;
  std::string message = err->Message;
  // Only the message is escaped, before formatting, so the newline that ends the line survives.
  logging::EscapeControls(message);
  const std::string line = base::Format("tarndokan error: (%d) %s\n", err->Code, message);
  *entry.err << line << std::flush;
  // Optional: calling an empty std::function would throw.
  if (entry.errAtStart) entry.errAtStart(line);
  return err->Code;
}

}  // namespace tarndokan
