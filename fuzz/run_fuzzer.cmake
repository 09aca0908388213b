# One bounded fuzzing run for CTest: FUZZER over a fresh working corpus
# (WORK, where new inputs go) and the seed corpus (SEEDS, read only), for
# RUNS inputs with a fixed seed. Fails when the fuzzer reports a finding.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(artifacts ${WORK} DIRECTORY)
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -close_fd_mask=1 -artifact_prefix=${artifacts}/ ${WORK} ${SEEDS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a fault (exit ${result}); the input is kept in ${artifacts}")
endif()
