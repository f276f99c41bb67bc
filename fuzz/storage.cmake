tarn_fuzz(storage DEPS tarn::libtarn_storage tarn::ioutil tarn::tarncodec SECONDS 5)
