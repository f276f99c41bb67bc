tarn_fuzz(tlf_name DEPS tarn::libtarn_tlfhandle tarn::tarncodec SECONDS 10)
