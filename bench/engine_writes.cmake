# Creating and writing many small files, and 4 KiB random writes from 1 and 8
# threads, through the facade of a registry on the in-memory servers, against
# the same work on tmpfs.
tarn_bench(engine_writes DEPS tarn::libtarn_init tarn::libtarn_facade tarn::libtarn_folder tarn::libtarn_testing tarn::libtarn_tlfhandle tarn::libtarn_vevuv tarn::libtarn_config tarn::libtarn_identify tarn::logger)
