# The speed text of the player screens against the C library's bounded print, and the inverse
# video marks against the double-precision comparison they stand for. Every one of the 2^32
# floats is compared by tools/speed_text_check, run by hand.
pelkin_add_test(speed_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/speed_text_test.cpp
  LIBS pelkin_speed_text)
