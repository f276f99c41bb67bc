tarn_fuzz(md DEPS tarn::libtarn_md tarn::libtarn_crypto tarn::tarncodec SECONDS 20)
