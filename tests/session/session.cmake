find_package(LibXml2 REQUIRED)
# The session layer: the script parser, the PNG and VCD writers, the player record.
pelkin_add_test(session_layer_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/script_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/writers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/expect_test.cpp
  LIBS pelkin_session LibXml2::LibXml2)
# The expectations are checked against the frames of the player's golden pictures.
target_compile_definitions(session_layer_test PRIVATE
  PELKIN_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/system/golden")
