# Catching up with a folder far behind: revision by revision against one fast-forward.
tarn_bench(fast_forward DEPS tarn::libtarn_folder tarn::libtarn_folder_testing tarn::libtarn_ops tarn::libtarn_node)
