tarn_fuzz(blocks DEPS tarn::libtarn_blocks tarn::libtarn_md tarn::tarncodec SECONDS 15)
