# Runs every fuzzer for a bounded number of executions, each on its own corpus folder, and
# fails at the end if any of them found something.
#   cmake -DFUZZERS="a;b" -DRUNS=n -DMAX_LENS="a=131072" -DCORPUS=<dir> -DSEEDS=<dir> -P run-all.cmake
# An input is at most 4,096 bytes unless MAX_LENS names a longer one for that fuzzer.
set(failed)
foreach(f ${FUZZERS})
  get_filename_component(name ${f} NAME)
  file(MAKE_DIRECTORY ${CORPUS}/${name} ${CORPUS}/${name}-findings)
  set(maxlen 4096)
  foreach(pair ${MAX_LENS})
    if(pair MATCHES "^${name}=([0-9]+)$")
      set(maxlen ${CMAKE_MATCH_1})
    endif()
  endforeach()
  message(STATUS "fuzzing ${name} for ${RUNS} executions, inputs up to ${maxlen} bytes")
  execute_process(
    COMMAND ${f} -runs=${RUNS} -max_len=${maxlen} -print_final_stats=1
            -artifact_prefix=${CORPUS}/${name}-findings/ ${CORPUS}/${name} ${SEEDS}/${name}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "stat::number_of_executed_units: *[0-9]+" executed "${err}")
  string(REGEX MATCH "stat::average_exec_per_sec: *[0-9]+" rate "${err}")
  message(STATUS "  ${executed}, ${rate}")
  if(NOT status EQUAL 0)
    string(REGEX MATCH "SUMMARY:[^\n]*" summary "${err}")
    string(REGEX MATCH "Test unit written to [^\n]*" unit "${err}")
    message(STATUS "  FOUND: ${summary}; ${unit}")
    list(APPEND failed ${name})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "fuzzers with findings: ${failed}")
endif()
