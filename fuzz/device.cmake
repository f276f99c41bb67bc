tarn_fuzz(device DEPS tarn::libob_users tarn::jsonw SECONDS 5)
