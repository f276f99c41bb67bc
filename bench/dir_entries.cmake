# 10,000 creates and lookups in one directory through the folder engine.
tarn_bench(dir_entries DEPS tarn::libtarn_folder_testing tarn::libtarn_folder tarn::libtarn_bserver
                            tarn::libtarn_context tarn::libtarn_ops tarn::logger tarn::base tarn::libtarn_data)
