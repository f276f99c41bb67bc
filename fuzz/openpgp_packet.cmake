tarn_fuzz(openpgp_packet DEPS tarn::openpgp_packet SECONDS 5)
