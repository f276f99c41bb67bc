tarn_fuzz(team_name DEPS tarn::oxbeam1 SECONDS 5)
