tarn_fuzz(encrypted_block DEPS tarn::libtarn_crypto tarn::tarncrypto tarn::tarncodec tarn::nacl SECONDS 15)
