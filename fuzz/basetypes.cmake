tarn_fuzz(basetypes DEPS tarn::tlf tarn::tarnhash tarn::tarnblock tarn::tarnmd tarn::tarncodec SECONDS 10)
