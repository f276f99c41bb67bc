// drive_ops FOLDER TARBALL SOURCES NAME=DIR...: the same everyday operations
// on the mounted drive and on baselines laid out like it, with the ratios of
// each target's rates to the first's at the end.
//
// Every DIR holds the drive's shape: the folder lists private, public and team
// and the user's folder FOLDER (for example private/u1) below. Listing, stat
// and open of the root, the lists and the folder work on every target; the
// file workloads, the untar of TARBALL, the deep and wide trees (200 nested
// folders made and walked, 3,500 empty files) and the programs that sync
// (sqlite's one-insert transactions, git add and commit of the source tree
// SOURCES, a tarball) run in FOLDER and are reported as not measured where
// files cannot be created there.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_io.h"
#include "ratio_reporter.h"

namespace {

struct Target {
  std::string name;
  std::string root;
  std::string folder;  // the user's folder, below root
};

std::string g_tarball;
std::string g_sources;
std::string g_sqlite_script;  // the table, then one insert per statement: each its own transaction
constexpr int kSqliteInserts = 2000;

bool List(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (readdir(d) != nullptr) {
  }
  closedir(d);
  return true;
}

void Listing(benchmark::State& state, const std::string& dir) {
  for (auto _ : state) {
    if (!List(dir)) return state.SkipWithError(("cannot list " + dir).c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void Stats(benchmark::State& state, const std::vector<std::string>& paths, bool exist) {
  struct stat st;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      if ((stat(path.c_str(), &st) == 0) != exist) {
        return state.SkipWithError(("unexpected stat answer for " + path).c_str());
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}

void OpenClose(benchmark::State& state, const std::string& dir) {
  for (auto _ : state) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return state.SkipWithError(("cannot open " + dir).c_str());
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}

// Runs a program with its arguments, no shell between, its output dropped
// (a target that refuses some entries would flood the report).
bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Removes `path` outside the timed part.
void RemoveUntimed(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  (void)Run({"rm", "-rf", path});
  state.ResumeTiming();
}

// One untar of the tarball into a fresh directory of the folder.
void Untar(benchmark::State& state, const std::string& folder) {
  const std::string tree = folder + "/untar";
  for (auto _ : state) {
    state.PauseTiming();
    const bool made = mkdir(tree.c_str(), 0755) == 0;
    state.ResumeTiming();
    if (!made) return state.SkipWithError("cannot create a directory in the folder");
    const bool unpacked = Run({"tar", "-xf", g_tarball, "-C", tree});
    RemoveUntimed(state, tree);
    if (!unpacked) return state.SkipWithError("tar -x failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// sqlite's inserts, each its own transaction, so each ends in its syncs.
void SqliteInserts(benchmark::State& state, const std::string& folder) {
  const std::string db = folder + "/bench.db";
  for (auto _ : state) {
    state.PauseTiming();
    (void)Run({"rm", "-f", db, db + "-journal"});
    state.ResumeTiming();
    if (!Run({"sqlite3", db, ".read " + g_sqlite_script})) return state.SkipWithError("sqlite3 failed");
  }
  (void)Run({"rm", "-f", db, db + "-journal"});
  state.SetItemsProcessed(state.iterations() * kSqliteInserts);
}

// git add and git commit of the source tree, unpacked into a fresh repository.
void GitAddCommit(benchmark::State& state, const std::string& folder) {
  const std::string tree = folder + "/repo";
  const auto git = [&tree](std::vector<std::string> args) {
    std::vector<std::string> all = {"git", "-C", tree, "-c", "safe.directory=*", "-c", "user.name=bench",
                                    "-c", "user.email=bench@example.com"};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all);
  };
  for (auto _ : state) {
    state.PauseTiming();
    const bool made = mkdir(tree.c_str(), 0755) == 0 && Run({"tar", "-xf", g_sources, "-C", tree}) &&
                      git({"init", "-q"});
    state.ResumeTiming();
    if (!made) return state.SkipWithError("cannot unpack the sources into a repository");
    const bool committed = git({"add", "-A"}) && git({"commit", "-q", "-m", "sources"});
    state.PauseTiming();
    (void)Run({"rm", "-rf", tree});
    state.ResumeTiming();
    if (!committed) return state.SkipWithError("git add or commit failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// Deep and wide trees: each request's cost must not grow with the depth of
// the path or the size of the directory.
constexpr int kTreeDepth = 200;
constexpr int kEmptyFiles = 3500;

// Makes `depth` folders one inside the other below `top`; all of them, top first.
std::vector<std::string> MakeChain(const std::string& top, int depth) {
  std::vector<std::string> dirs;
  std::string path = top;
  if (mkdir(path.c_str(), 0755) != 0) return dirs;
  dirs.push_back(path);
  for (int i = 0; i < depth; ++i) {
    path += "/d" + std::to_string(i);
    if (mkdir(path.c_str(), 0755) != 0) return {};
    dirs.push_back(path);
  }
  return dirs;
}

// Makes the nested folders and lists each by its full path, as a tree walk
// does; times the making, or (with `walk`) the walk.
void DeepTree(benchmark::State& state, const std::string& folder, bool walk) {
  const std::string top = folder + "/deep";
  for (auto _ : state) {
    if (walk) state.PauseTiming();
    const std::vector<std::string> dirs = MakeChain(top, kTreeDepth);
    if (walk) state.ResumeTiming();
    bool done = !dirs.empty();
    for (const std::string& dir : dirs) done = done && (!walk || List(dir));
    RemoveUntimed(state, top);
    if (!done) return state.SkipWithError("cannot create or list the nested folders");
  }
  state.SetItemsProcessed(state.iterations() * kTreeDepth);
}

void EmptyFiles(benchmark::State& state, const std::string& folder) {
  const std::string dir = folder + "/empty";
  for (auto _ : state) {
    bool made = mkdir(dir.c_str(), 0755) == 0;
    for (int i = 0; made && i < kEmptyFiles; ++i) {
      const int fd = open((dir + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      made = fd >= 0 && close(fd) == 0;
    }
    RemoveUntimed(state, dir);
    if (!made) return state.SkipWithError("cannot create the empty files");
  }
  state.SetItemsProcessed(state.iterations() * kEmptyFiles);
}

void Register(const Target* t) {
  const std::string lists = t->root + "/private";
  auto add = [t](const std::string& test, auto fn) {
    // Wall time: a mount's work is done on its own threads.
    return benchmark::RegisterBenchmark((test + "/" + t->name).c_str(), fn)->UseRealTime();
  };
  add("ListRoot", [t](benchmark::State& s) { Listing(s, t->root); });
  add("ListFolderList", [lists](benchmark::State& s) { Listing(s, lists); });
  add("ListFolder", [t](benchmark::State& s) { Listing(s, t->folder); });
  const std::vector<std::string> present = {t->root, t->root + "/private", t->root + "/public",
                                            t->root + "/team", t->folder};
  add("StatTree", [present](benchmark::State& s) { Stats(s, present, true); });
  const std::vector<std::string> missing = {t->folder + "/missing", t->root + "/private/missing"};
  add("StatMissing", [missing](benchmark::State& s) { Stats(s, missing, false); });
  add("OpenRoot", [t](benchmark::State& s) { OpenClose(s, t->root); });
  add("OpenFolderList", [lists](benchmark::State& s) { OpenClose(s, lists); });
  add("OpenFolder", [t](benchmark::State& s) { OpenClose(s, t->folder); });
  add("SequentialWrite1MiB", [t](benchmark::State& s) { bench::SequentialWrite(s, t->folder, bench::kLarge); });
  add("SequentialRead1MiB", [t](benchmark::State& s) { bench::Read(s, t->folder, bench::kLarge, false); });
  add("RandomRead4KiB", [t](benchmark::State& s) { bench::Read(s, t->folder, bench::kSmall, true); });
  add("Untar", [t](benchmark::State& s) { Untar(s, t->folder); })->Iterations(1);
  add("MakeDeepTree", [t](benchmark::State& s) { DeepTree(s, t->folder, false); })->Iterations(1);
  add("WalkDeepTree", [t](benchmark::State& s) { DeepTree(s, t->folder, true); })->Iterations(1);
  add("EmptyFiles", [t](benchmark::State& s) { EmptyFiles(s, t->folder); })->Iterations(1);
  add("SqliteInserts", [t](benchmark::State& s) { SqliteInserts(s, t->folder); })->Iterations(1);
  add("GitAddCommit", [t](benchmark::State& s) { GitAddCommit(s, t->folder); })->Iterations(1);
}

// The sqlite script, in a temporary file of its own.
std::string WriteSqliteScript() {
  char path[] = "/tmp/drive-ops-sqlite-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  std::string script = "CREATE TABLE t(n INTEGER, text TEXT);\n";
  for (int i = 0; i < kSqliteInserts; ++i) {
    script += "INSERT INTO t VALUES(" + std::to_string(i) + ", '" + std::string(100, 'x') + "');\n";
  }
  const bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  close(fd);
  return written ? path : "";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s FOLDER TARBALL SOURCES NAME=DIR...\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  g_tarball = argv[2];
  g_sources = argv[3];
  g_sqlite_script = WriteSqliteScript();
  if (g_sqlite_script.empty()) {
    std::fprintf(stderr, "drive_ops: cannot write the sqlite script\n");
    return 1;
  }
  std::vector<Target> targets;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "drive_ops: %s is not NAME=DIR\n", arg.c_str());
      return 2;
    }
    const std::string root = arg.substr(eq + 1);
    targets.push_back({arg.substr(0, eq), root, root + "/" + folder});
  }
  for (const Target& t : targets) Register(&t);

  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::vector<std::string> tests = {"ListRoot",       "ListFolderList",      "ListFolder",
                                          "StatTree",       "StatMissing",         "OpenRoot",
                                          "OpenFolderList", "OpenFolder",          "SequentialWrite1MiB",
                                          "SequentialRead1MiB", "RandomRead4KiB", "Untar",
                                          "MakeDeepTree", "WalkDeepTree", "EmptyFiles",
                                          "SqliteInserts",  "GitAddCommit"};
  for (size_t i = 1; i < targets.size(); ++i) reporter.PrintRatios(tests, targets[0].name, targets[i].name);
  benchmark::Shutdown();
  for (const Target& t : targets) bench::RemoveFiles(t.folder);
  unlink(g_sqlite_script.c_str());
  return 0;
}
