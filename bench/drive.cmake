# The drive's everyday operations against baselines laid out like it; run by
# drive_bench.sh, which mounts them all (so not named *_bench).
add_executable(drive_ops drive_ops.cpp)
target_compile_options(drive_ops PRIVATE ${TARN_WARNINGS})
target_link_libraries(drive_ops PRIVATE benchmark::benchmark)
