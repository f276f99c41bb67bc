tarn_fuzz(status_import DEPS tarn::libob_rpc_exim SECONDS 10)
