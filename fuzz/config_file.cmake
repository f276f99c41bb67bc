tarn_fuzz(config_file DEPS tarn::libob_env SECONDS 10)
