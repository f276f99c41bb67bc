tarn_fuzz(change_model DEPS tarn::libtarn_data tarn::libtarn_ops tarn::tarncodec SECONDS 10)
