# The switch filter and the LED operations on the virtual board's pins.
foreach(_suite keylamp_switch_test keylamp_led_test)
  pelkin_add_test(${_suite}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_suite}.cpp ${CMAKE_CURRENT_LIST_DIR}/oled_keylamp_board.cpp
    LIBS pelkin_keylamp pelkin_board pelkin_platform pelkin_host_backend pelkin_native)
  # The platform calls the board's hooks, which come earlier on the link line.
  target_link_options(${_suite} PRIVATE -Wl,--undefined=HAL_MspInit
    -Wl,--undefined=HAL_I2C_MspInit -Wl,--undefined=HAL_I2C_MspDeInit)
endforeach()
