# The speed text of the player screens against the C library's bounded print, and the inverse
# video marks against the double-precision comparison they stand for.
if(TARGET pelkin_speed_text)
  pelkin_add_test(speed_text_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/speed_text_test.cpp
    LIBS pelkin_speed_text)

  # Every one of the 2^32 floats (about an hour on one core): run by hand, not a test.
  #   speed_text_check [threads]
  add_executable(speed_text_check ${PROJECT_SOURCE_DIR}/tools/speed_text_check.cpp)
  target_link_libraries(speed_text_check PRIVATE pelkin_speed_text)
endif()
