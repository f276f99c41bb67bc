tarn_fuzz(pgp_identity DEPS tarn::libob_pgp SECONDS 5)
