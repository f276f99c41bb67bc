tarn_bench(keys DEPS tarn::libtarn_keys tarn::libtarn_md tarn::libtarn_config tarn::libtarn_registry tarn::libtarn_localservice tarn::libtarn_errors
                     tarn::base)
