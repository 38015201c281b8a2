# The player screen drawn into the panel driver's frame buffer; no board is attached.
# The platform calls the board's hooks (HAL_MspInit), so the board module comes after it.
pelkin_add_test(screen_test ISOLATED
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_test.cpp
  LIBS pelkin_vistrel pelkin_gfx pelkin_oled pelkin_platform pelkin_board)

# Every frame against the screen's steps done pixel by pixel (tests/core/gfx_reference.h).
pelkin_add_test(screen_equivalence_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/screen_equivalence_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gfx_reference.cpp
  LIBS pelkin_vistrel pelkin_gfx pelkin_oled pelkin_platform pelkin_board)
target_compile_options(screen_equivalence_test PRIVATE -ffp-contract=off)

# The speed text of the player screens against the C library's bounded print, and the inverse
# video marks against the double-precision comparison they stand for. Every one of the 2^32
# floats is compared by tools/speed_text_check, run by hand.
pelkin_add_test(speed_text_test SUITES COST 8
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/speed_text_test.cpp
  LIBS pelkin_speed_text)
