tarn_bench(servers DEPS tarn::libtarn_mdserver tarn::libtarn_bserver tarn::libtarn_ops tarn::libtarn_errors
                        tarn::libtarn_storage tarn::logger tarn::tarnblock)
