tarn_fuzz(status_import DEPS tarn::libob_rpc_exim tarn::libob_errors SECONDS 10)
