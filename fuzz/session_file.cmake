tarn_fuzz(session_file DEPS tarn::libob_session tarn::libob_globals tarn::logger SECONDS 10)
