tarn_bench(md_ops DEPS tarn::libtarn_md tarn::libtarn_config tarn::libtarn_mdserver tarn::libtarn_registry)
