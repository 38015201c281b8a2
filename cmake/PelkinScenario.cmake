# pelkin_add_scenario(NAME SCRIPT [ENGINE native|emu ...] [ARGS ...])
#
# Adds a scenario script as a CTest test: pelkin-sim runs it headless and the test fails when
# any of its `expect` lines fails (exit code 3), or the run itself does (1 or 2).
#   NAME     the test's name; with more than one engine, one test per engine, NAME.native
#            and NAME.emu
#   SCRIPT   the script, relative to the current source folder or absolute
#   ENGINE   native (the firmware built for the PC), emu (the chip image in the emulator), or
#            both, the default
#   ARGS     more options for pelkin-sim (--firmware, --bounce, ...)
# Each test runs in a folder of its own under the build folder, where the script's snapshots
# land, together with a JUnit report NAME.<engine>.xml and the pictures of failed frames.
function(pelkin_add_scenario name script)
  cmake_parse_arguments(S "" "" "ENGINE;ARGS" ${ARGN})
  if(S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pelkin_add_scenario(${name}): unexpected ${S_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT S_ENGINE)
    set(S_ENGINE native emu)
  endif()
  cmake_path(ABSOLUTE_PATH script BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT EXISTS ${script})
    message(FATAL_ERROR "pelkin_add_scenario(${name}): no script ${script}")
  endif()
  list(LENGTH S_ENGINE engines)
  foreach(engine IN LISTS S_ENGINE)
    if(NOT engine MATCHES "^(native|emu)$")
      message(FATAL_ERROR "pelkin_add_scenario(${name}): ENGINE is native or emu, not ${engine}")
    endif()
    set(test ${name})
    if(engines GREATER 1)
      set(test ${name}.${engine})
    endif()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/scenarios/${test})
    file(MAKE_DIRECTORY ${dir})
    add_test(NAME ${test}
      COMMAND $<TARGET_FILE:pelkin-sim> --ui headless --engine ${engine} --script ${script}
              --junit ${dir}/${test}.xml ${S_ARGS}
      WORKING_DIRECTORY ${dir})
    # The emulator under the sanitizers runs a few virtual seconds in minutes on a busy machine.
    set_tests_properties(${test} PROPERTIES TIMEOUT 1200 LABELS scenario)
  endforeach()
endfunction()
