# The platform layer and the board's start-up modules on the virtual board.
#   platform_test        the platform's drivers (clock, tick, pins, I2C) with the board modules,
#                        linked into the test
#   board_startup_test   the whole firmware's PC image: its start-up, step by step and from main
pelkin_add_test(platform_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/platform_board.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clock_tick_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpio_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/i2c_test.cpp
  # The platform calls the board's hooks and the board calls the platform: one group.
  LIBS "$<LINK_GROUP:RESCAN,pelkin_board,pelkin_platform>" pelkin_host_backend
       pelkin_native)

pelkin_add_test(board_startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS pelkin_native)
# The platform's types only: every call goes into the loaded image.
target_include_directories(board_startup_test PRIVATE
  $<TARGET_PROPERTY:pelkin_platform,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(board_startup_test PRIVATE PELKIN_FW_IMAGE="$<TARGET_FILE:pelkin_fw>")
add_dependencies(board_startup_test pelkin_fw)
