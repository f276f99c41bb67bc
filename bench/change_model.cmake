tarn_bench(change_model DEPS tarn::libtarn_data tarn::tarncodec tarn_msgpack_peer tarn::tarnblock)
