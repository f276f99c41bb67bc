tarn_fuzz(file_tree DEPS tarn::libtarn_blocks SECONDS 15)
