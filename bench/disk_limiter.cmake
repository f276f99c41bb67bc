tarn_bench(disk_limiter DEPS tarn::libtarn_journal_limiter tarn::logger)
