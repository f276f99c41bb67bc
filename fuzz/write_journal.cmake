tarn_fuzz(write_journal DEPS tarn::libtarn_journal_block tarn::libtarn_journal_md tarn::libtarn_crypto tarn::libtarn_storage tarn::ioutil tarn::logger
                   tarn::libtarn_vevuv tarn::tarncodec tarn::tarncrypto SECONDS 5)
