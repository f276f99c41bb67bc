tarn_bench(blocks DEPS tarn::libtarn_blocks tarn::libtarn_md tarn::tarncodec)
