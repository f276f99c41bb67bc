tarn_bench(md_ops DEPS tarn::libtarn_md tarn::libtarn_config tarn::libtarn_init tarn::libtarn_mdserver tarn::libtarn_registry tarn::libtarn_blocks
            tarn::libtarn_crypto tarn::libtarn_keys tarn::libtarn_mdops tarn::libtarn_vevuv)
