tarn_fuzz(sigchain DEPS tarn::libob_sigchain tarn::libob_merkle tarn::libob_keyfamily tarn::libob_naclwrap tarn::logger tarn::hashes
                        tarn::base tarn::jsonw SECONDS 10)
