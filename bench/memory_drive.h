// A registry on the in-memory servers as the built-in user, with its private
// folder opened, for the benchmarks that run through the facade.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "libtarn/config/config.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/init.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/single_context.h"

namespace bench {

using namespace libtarn;

// Set-up runs in steps that each need the one before: a temporary directory, the registry, the
// parsed folder name, the root node and last the engine behind that folder. A failed step ends the
// process, so a Drive that finishes construction has its node and engine set.
inline const base::Context kDriveCtx = base::Context::Background();

// It never returns, so callers can use a result on the next line without an else branch.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "bench set-up: %s\n", what.c_str());
  std::exit(1);
}

struct Drive {
  Drive() {
    // mkdtemp rewrites the X characters in place, so this must be a writable array, copied to root
    // only after success.
    char tmpl[] = "/tmp/tarn-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Fail("mkdtemp");
    root = tmpl;
    InitParams params = DefaultInitParams(*env);
    params.BServerAddr = "memory";
    params.MDServerAddr = "memory";
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root + "/storage";
    auto c = Init(kDriveCtx, env, params, nullptr, nullptr, logger::NewNull());
    if (!c.ok()) Fail(c.error().Message());
    config = *c;
    VEVUV& vevuv = *config->VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    auto h = ParseTlfHandle(kDriveCtx, {vevuv, vevuv, vevuv, handles}, "u1", tlf::Type::Private);
    if (!h.ok()) Fail(h.error().Message());
    auto handle = std::make_shared<const TlfHandle>(*h);
    auto made = config->TARNOps()->GetOrCreateRootNode(kDriveCtx, handle, "");
    if (!made.ok()) Fail(made.error().Message());
    rootNode = made->node;
    // The engine lookup is called on the concrete class; the cast gives null for another kind of
    // facade.
    auto* standard = dynamic_cast<TARNOpsStandard*>(config->TARNOps().get());
    if (standard == nullptr) Fail("the registry's facade is not the standard one");
    engine = standard->opsByFavForTest(handle->ToFavorite());
    if (engine == nullptr) Fail("no engine for the opened folder");
  }
  ~Drive() {
    // Drive drops its own references before the registry shuts down. The directory goes last
    // because the storage root lies inside it.
    engine.reset();
    rootNode.reset();
    (void)Shutdown(kDriveCtx, *config);
    std::filesystem::remove_all(root);
  }

  // Members are destroyed in reverse order, so this reference outlasts the one to config, which
  // was made with it.
  std::shared_ptr<testing::NoServiceEnvironment> env = std::make_shared<testing::NoServiceEnvironment>();
  std::shared_ptr<Config> config;
  NodePtr rootNode;
  std::shared_ptr<folderBranchOps> engine;
  std::string root;
};

}  // namespace bench
