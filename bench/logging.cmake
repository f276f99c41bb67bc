tarn_bench(logging DEPS tarn::logger tarn::logging tarn::base)
