# The whole firmware on the virtual board: the PC images run by the native runner.
add_library(pelkin_system_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/firmware_run.cpp)
target_include_directories(pelkin_system_test_support PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}/support
  $<TARGET_PROPERTY:pelkin_menu,INCLUDE_DIRECTORIES>)
target_link_libraries(pelkin_system_test_support PUBLIC
  pelkin_native pelkin_session pelkin_test_support GTest::gtest)
pelkin_test_sources(pelkin_system_test_support PCH)
target_compile_definitions(pelkin_system_test_support PRIVATE
  PELKIN_FW_VISTREL="$<TARGET_FILE:pelkin_fw>"
  PELKIN_FW_TARNOBY="$<TARGET_FILE:pelkin_fw_tarnoby>"
  PELKIN_FW_OLED_INIT="$<TARGET_FILE:pelkin_fw_oled_init>"
  PELKIN_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
# The player record's header comes with the model's include directories; the tests load the
# images at run time, so those are built first.
add_dependencies(pelkin_system_test_support pelkin_fw pelkin_fw_tarnoby pelkin_fw_oled_init)

# The firmware's own cases watch every step of their runs: the longest of the three starts first.
foreach(suite firmware_test golden_frames_test alternative_screen_test)
  set(_cost 0)
  if(suite STREQUAL "firmware_test")
    set(_cost 5)
  endif()
  pelkin_add_test(${suite} COST ${_cost}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp
    LIBS pelkin_system_test_support)
endforeach()
