# Write plus sync through the folder engine against encrypting and hashing
# the same bytes; one sync's time with 1 to 1,000 dirty files, and with a
# batch of removals.
tarn_bench(sync DEPS tarn::libtarn_folder_testing tarn::libtarn_folder tarn::libtarn_registry tarn::libtarn_crypto tarn::libtarn_bserver tarn::base
                     tarn::libtarn_blocks tarn::libtarn_config tarn::logger tarn::tarnblock)
