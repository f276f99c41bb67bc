tarn_fuzz(localdb_keys DEPS tarn::libob_localdb SECONDS 5)
