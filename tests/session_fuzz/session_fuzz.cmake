# The fuzz targets of the script and frame-file readers (tests/session_fuzz), built with clang
# and run for 20000 inputs each. Left out where clang or libFuzzer is missing.
find_program(PELKIN_FUZZ_CXX NAMES clang++ clang++-14)
# libFuzzer's runtime, as Debian's libfuzzer-NN-dev installs it beside clang's own libraries.
file(GLOB _libfuzzer /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a)
if(PELKIN_FUZZ_CXX AND _libfuzzer)
  add_test(NAME session_fuzz
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_LIST_DIR}
            -DBINARY=${CMAKE_BINARY_DIR}/session_fuzz -DCXX=${PELKIN_FUZZ_CXX} -DRUNS=20000
            -P ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.cmake)
  set_tests_properties(session_fuzz PROPERTIES TIMEOUT 600 COST 5)
endif()
