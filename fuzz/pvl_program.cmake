tarn_fuzz(pvl_program DEPS tarn::pvl tarn::pvl_testing SECONDS 10)
tarn_fuzz(pvl_check DEPS tarn::pvl tarn::pvl_testing tarn::codec SECONDS 10)
