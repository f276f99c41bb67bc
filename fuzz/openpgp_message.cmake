tarn_fuzz(openpgp_message DEPS tarn::openpgp SECONDS 5)
