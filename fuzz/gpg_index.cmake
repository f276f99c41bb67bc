tarn_fuzz(gpg_index DEPS tarn::libob_gpg tarn::libob_globals tarn::logger SECONDS 5)
