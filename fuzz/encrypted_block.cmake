tarn_fuzz(encrypted_block DEPS tarn::libtarn_crypto tarn::tarncrypto tarn::tarncodec tarn::nacl tarn::codec SECONDS 15)
