tarn_fuzz(dokan1 DEPS tarn::dokan1 tarn::winapi SECONDS 10)
