tarn_fuzz(http_text DEPS tarn::libob_http SECONDS 10)
