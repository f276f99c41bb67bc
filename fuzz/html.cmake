tarn_fuzz(html DEPS tarn::libob_http SECONDS 10)
