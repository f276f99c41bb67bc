find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
tarn_bench(sigchain DEPS tarn::libob_sigchain tarn::libob_sigchain_testing tarn::libob_naclwrap tarn::logger
           PkgConfig::SODIUM tarn::base)
