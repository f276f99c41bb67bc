# Reads and writes through the Dokan library's FUSE mount against tmpfs.
tarn_bench(dokan DEPS tarn::dokan1_testing)
