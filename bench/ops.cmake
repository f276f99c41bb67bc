tarn_bench(ops DEPS tarn::libtarn_ops tarn::libtarn_node tarn::tarncodec tarn_msgpack_peer tarn::tarnblock)
