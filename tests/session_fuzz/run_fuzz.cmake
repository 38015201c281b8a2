# Builds the fuzz targets with clang in their own build folder and runs each for a fixed number
# of inputs from the checked-in seeds (new inputs go to the build folder, never the sources).
# Fails when a build fails or a target finds a crash.
#   cmake -DSOURCE=<tests/session_fuzz> -DBINARY=<build folder> -DCXX=<clang++> -DRUNS=<n>
#         -P run_fuzz.cmake
foreach(_var SOURCE BINARY CXX RUNS)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "run_fuzz.cmake needs -D${_var}=...")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_CXX_COMPILER=${CXX}
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz targets failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} -j2 RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()

foreach(_target script frame)
  set(_new ${BINARY}/new_${_target})
  file(REMOVE_RECURSE ${_new})
  file(MAKE_DIRECTORY ${_new})
  # A fixed seed and number of runs: the same inputs every time.
  execute_process(
    COMMAND ${BINARY}/${_target}_fuzz -seed=1 -runs=${RUNS} -max_len=9000 -timeout=10
            -print_final_stats=1 ${_new} ${SOURCE}/corpus/${_target}
    WORKING_DIRECTORY ${BINARY}
    RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${_target}_fuzz found a fault (the input is in ${BINARY})")
  endif()
endforeach()
