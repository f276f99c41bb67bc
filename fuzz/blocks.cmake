tarn_fuzz(blocks DEPS tarn::libtarn_blocks tarn::tarncodec SECONDS 15)
