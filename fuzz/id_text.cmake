tarn_fuzz(id_text DEPS tarn::oxbeam1 SECONDS 5)
