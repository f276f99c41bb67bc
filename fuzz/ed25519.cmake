tarn_fuzz(ed25519 DEPS tarn::ed25519 tarn::edwards25519 SECONDS 10)
