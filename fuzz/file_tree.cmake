tarn_fuzz(file_tree DEPS tarn::libtarn_blocks tarn::libtarn_md SECONDS 15)
