tarn_fuzz(tlf_name DEPS tarn::libtarn_tlfhandle SECONDS 10)
