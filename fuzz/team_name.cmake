tarn_fuzz(team_name DEPS tarn::oxbeam1 tarn::libob_assertion SECONDS 5)
