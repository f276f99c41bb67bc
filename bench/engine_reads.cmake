tarn_bench(engine_reads DEPS tarn::libtarn_folder_testing tarn::libtarn_folder tarn::libtarn_context)
