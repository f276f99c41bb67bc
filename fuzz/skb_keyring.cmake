tarn_fuzz(skb_keyring DEPS tarn::libob_skb SECONDS 5)
