tarn_fuzz(api_reply DEPS tarn::libob_apiengine tarn::jsonw SECONDS 10)
