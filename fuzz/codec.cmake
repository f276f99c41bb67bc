tarn_fuzz(codec DEPS tarn::codec tarn::base SECONDS 20)
