tarn_fuzz(assertion DEPS tarn::externals tarn::libob_assertion SECONDS 5)
