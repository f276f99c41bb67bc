tarn_fuzz(jsonw DEPS tarn::jsonw SECONDS 15)
