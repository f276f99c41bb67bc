tarn_bench(file_data DEPS tarn::libtarn_blocks)
