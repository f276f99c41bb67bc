tarn_fuzz(storage DEPS tarn::libtarn_storage tarn::ioutil SECONDS 5)
