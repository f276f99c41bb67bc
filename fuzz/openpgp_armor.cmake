tarn_fuzz(openpgp_armor DEPS tarn::openpgp_armor SECONDS 5)
