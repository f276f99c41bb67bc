# The protocol package is generated; the target exists once its generator does.
if(TARGET tarn::oxbeam1)
  tarn_fuzz(team_name DEPS tarn::oxbeam1 SECONDS 5)
endif()
