tarn_bench(md DEPS tarn::libtarn_md tarn::libtarn_tlfhandle tarn::libtarn_errors PkgConfig::BENCH_SODIUM)
