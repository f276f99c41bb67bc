tarn_fuzz(config_file DEPS tarn::libob_env tarn::jsonw tarn::libob_util SECONDS 10)
