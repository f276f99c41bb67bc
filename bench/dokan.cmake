# Reads and writes through the Dokan library's FUSE mount against tmpfs.
tarn_bench(dokan DEPS tarn::dokan1_testing)

# Serves the in-memory test file system at a directory, for outside workloads.
add_executable(dokan_serve dokan_serve.cpp)
target_compile_options(dokan_serve PRIVATE ${TARN_WARNINGS})
target_link_libraries(dokan_serve PRIVATE tarn::dokan1_testing)
