tarn_bench(codec DEPS tarn::codec tarn_msgpack_peer)
