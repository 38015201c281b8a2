# The session layer: the script parser, the PNG and VCD writers, the player record.
pelkin_add_test(session_layer_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/script_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/writers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp
  LIBS pelkin_session)
