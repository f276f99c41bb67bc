tarn_fuzz(packet DEPS tarn::libob_naclwrap SECONDS 15)
