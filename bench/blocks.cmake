tarn_bench(blocks DEPS tarn::libtarn_blocks tarn::tarncodec)
