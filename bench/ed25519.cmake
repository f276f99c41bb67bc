find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SODIUM REQUIRED IMPORTED_TARGET libsodium)

tarn_bench(ed25519 DEPS tarn::ed25519 PkgConfig::BENCH_SODIUM tarn::entropy)
