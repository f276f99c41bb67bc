tarn_fuzz(op_list DEPS tarn::libtarn_ops tarn::tarncodec SECONDS 10)
