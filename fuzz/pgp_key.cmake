tarn_fuzz(pgp_key DEPS tarn::libob_pgp SECONDS 5)
