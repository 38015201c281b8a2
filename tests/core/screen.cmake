# The player screen drawn into the panel driver's frame buffer; no board is attached.
# The platform calls the board's hooks (HAL_MspInit), so the board module comes after it.
pelkin_add_test(screen_test ISOLATED
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_test.cpp
  LIBS pelkin_vistrel pelkin_gfx pelkin_oled pelkin_platform pelkin_board)
