tarn_fuzz(oxbeam1 DEPS tarn::oxbeam1 SECONDS 10)
