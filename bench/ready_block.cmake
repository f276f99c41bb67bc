find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SODIUM REQUIRED IMPORTED_TARGET libsodium)
tarn_bench(ready_block DEPS tarn::libtarn_blocks tarn::libtarn_crypto tarn::tarncodec PkgConfig::BENCH_SODIUM)
