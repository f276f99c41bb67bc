tarn_bench(leveled_mutex DEPS tarn::libtarn_locks)
