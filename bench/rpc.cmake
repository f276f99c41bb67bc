tarn_bench(rpc DEPS tarn::rpc tarn::rpc_testing tarn::codec tarn::base)
