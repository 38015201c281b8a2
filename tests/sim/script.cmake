# The shared script parser and the PNG and VCD writers.
if(TARGET pelkin_script)
  pelkin_add_test(sim_script_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_test.cpp ${CMAKE_CURRENT_LIST_DIR}/writers_test.cpp
    LIBS pelkin_script)
endif()
