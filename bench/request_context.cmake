# Building and ending the context of one program call, and the context steps it is made of.
tarn_bench(request_context DEPS tarn::base tarn::logger tarn::libtarn_context)
