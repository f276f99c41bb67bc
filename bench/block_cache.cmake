find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SODIUM REQUIRED IMPORTED_TARGET libsodium)
tarn_bench(block_cache DEPS tarn::libtarn_blocks tarn::libtarn_crypto tarn::tarncodec PkgConfig::BENCH_SODIUM
                            tarn::libtarn_reporter)
