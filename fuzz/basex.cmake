tarn_fuzz(basex DEPS tarn::veldra_basex SECONDS 5)
