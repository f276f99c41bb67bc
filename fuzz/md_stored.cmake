tarn_fuzz(md_stored DEPS tarn::libtarn_mdserver tarn::libtarn_md tarn::tarncodec SECONDS 5)
