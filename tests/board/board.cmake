# The virtual board's models, driven through their registers as firmware would.
add_library(pelkin_board_test_util STATIC ${CMAKE_CURRENT_LIST_DIR}/board_util.cpp)
target_link_libraries(pelkin_board_test_util PUBLIC pelkin_vboard)
pelkin_test_sources(pelkin_board_test_util PCH)
target_include_directories(pelkin_board_test_util PUBLIC ${CMAKE_CURRENT_LIST_DIR})

pelkin_add_test(board_models_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/registers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpio_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/i2c_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/panel_test.cpp
  LIBS pelkin_board_test_util)
