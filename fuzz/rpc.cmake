tarn_fuzz(rpc DEPS tarn::rpc tarn::rpc_testing tarn::codec SECONDS 15)
