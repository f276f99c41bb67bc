tarn_fuzz(dokan1 DEPS tarn::dokan1 SECONDS 10)
