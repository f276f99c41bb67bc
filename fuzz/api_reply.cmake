tarn_fuzz(api_reply DEPS tarn::libob_apiengine SECONDS 10)
