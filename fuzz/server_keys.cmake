tarn_fuzz(server_keys DEPS tarn::libob_syncer SECONDS 10)
