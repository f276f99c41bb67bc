tarn_fuzz(md_fetch DEPS tarn::libtarn_md tarn::libtarn_config tarn::libtarn_init tarn::libtarn_mdserver tarn::tarncodec tarn::libtarn_registry
              tarn::libtarn_blocks tarn::libtarn_crypto tarn::libtarn_errors tarn::libtarn_keys tarn::libtarn_mdops
              tarn::libtarn_vevuv
  SECONDS 15)
