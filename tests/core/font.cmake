# The built-in font and text drawing: the table's design rules, the text operations (also
# built with a signed plain char), the font source reader, and a check that the committed
# table header is what the generator makes from the source.
pelkin_add_test(font_tests ISOLATED
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/font_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_draw_test.cpp
  LIBS pelkin_gfx)

# The same library compiled with a signed plain char, as some compilers have it: codes 0x80
# to 0xFF must still draw their glyphs.
add_library(font_gfx_signed_char STATIC ${PROJECT_SOURCE_DIR}/Core/GFX_Lib/gfx_lib.cpp
  ${PROJECT_SOURCE_DIR}/Core/GFX_Lib/gfx_arc.cpp)
target_include_directories(font_gfx_signed_char PUBLIC ${PROJECT_SOURCE_DIR}/Core/GFX_Lib)
pelkin_firmware_flags(font_gfx_signed_char)
target_compile_options(font_gfx_signed_char PRIVATE -fsigned-char -ffp-contract=off)
pelkin_add_test(font_signed_char_tests NO_PCH
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_signed_char_test.cpp
  LIBS font_gfx_signed_char)
target_compile_options(font_signed_char_tests PRIVATE -fsigned-char)

pelkin_add_test(font_source_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_source_test.cpp
  LIBS pelkin_fontkit)

# Generates the header from the source into the build tree and compares it byte for byte
# with the committed one.
add_test(NAME font_header_matches_source
  COMMAND fontgen check ${PELKIN_FONT_SOURCE} ${PELKIN_FONT_HEADER}
    ${CMAKE_CURRENT_BINARY_DIR}/font_tahoma_8_prop.generated.h)
