tarn_bench(login_state DEPS tarn::libob_login tarn::libob_globals tarn::logger)
