tarn_fuzz(md_fetch DEPS tarn::libtarn_md tarn::libtarn_config tarn::libtarn_mdserver tarn::tarncodec tarn::libtarn_registry
  SECONDS 15)
