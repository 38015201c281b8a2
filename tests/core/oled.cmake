# The panel driver on the virtual board. The platform's I2C operations are wrapped at link time
# so that the test sees what the driver passed to them and what they returned.
pelkin_add_test(oled_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/oled_test.cpp ${CMAKE_CURRENT_LIST_DIR}/oled_keylamp_board.cpp
  LIBS pelkin_oled pelkin_board pelkin_platform pelkin_host_backend pelkin_native)
# The platform calls the board's hooks, which come earlier on the link line.
target_link_options(oled_test PRIVATE -Wl,--undefined=HAL_MspInit
  -Wl,--undefined=HAL_I2C_MspInit -Wl,--undefined=HAL_I2C_MspDeInit)
target_link_options(oled_test PRIVATE
  -Wl,--wrap=HAL_I2C_Mem_Write -Wl,--wrap=HAL_I2C_Init -Wl,--wrap=HAL_I2C_DeInit)
