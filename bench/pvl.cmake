tarn_bench(pvl DEPS tarn::pvl tarn::pvl_testing tarn::codec)
