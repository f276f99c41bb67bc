tarn_fuzz(oxbeam1 DEPS tarn::oxbeam1 tarn::codec tarn::rpc SECONDS 10)
