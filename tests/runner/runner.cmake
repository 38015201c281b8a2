# The main of the ISOLATED binaries, on two small binaries of its own:
#   isolated_fresh_test   ISOLATED: each case finds a static at its initial value and changes it
#   isolated_broken       cases that pass, fail, abort, hang, quit early and leak: not a suite of its
#                         own, run by isolated_main_test, which checks the exit status and that
#                         the output names each broken case and how it ended
pelkin_add_test(isolated_fresh_test ISOLATED SOURCES ${CMAKE_CURRENT_LIST_DIR}/fresh_test.cpp)

add_executable(isolated_broken ${CMAKE_CURRENT_LIST_DIR}/broken_cases.cpp)
target_link_libraries(isolated_broken PRIVATE GTest::gtest pelkin_isolated_main)
pelkin_test_sources(isolated_broken PCH)

# It waits out the broken binary's hanging case: it starts early and waits beside the others.
pelkin_add_test(isolated_main_test COST 5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/isolated_main_test.cpp)
target_compile_definitions(isolated_main_test PRIVATE
  ISOLATED_BROKEN="$<TARGET_FILE:isolated_broken>")
add_dependencies(isolated_main_test isolated_broken)
