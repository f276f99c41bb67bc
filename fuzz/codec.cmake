tarn_fuzz(codec DEPS tarn::codec SECONDS 20)
