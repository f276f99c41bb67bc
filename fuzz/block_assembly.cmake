tarn_fuzz(block_assembly DEPS tarn::libtarn_blocks tarn::libtarn_crypto tarn::tarncodec tarn::nacl SECONDS 15)
