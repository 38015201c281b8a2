# Graphics library: pixels and inversion, lines and triangles, arcs, rectangles and circles,
# buffer bounds, and a C translation unit that includes the library's header.
pelkin_add_test(gfx_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gfx_pixels_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gfx_lines_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gfx_arcs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gfx_shapes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gfx_bounds_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gfx_header_check.c
  LIBS pelkin_gfx)
# The C unit is built as pedantic ISO C, so a C++-only construct in the header fails the build.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/gfx_header_check.c PROPERTIES
  COMPILE_OPTIONS "-Wpedantic" SKIP_PRECOMPILE_HEADERS ON)

# The arc's cosine and sine table is generated on the PC from the 128-bit reference
# (tools/gfx_arc_reference.h) and committed (tools/); this test regenerates it and fails when the
# committed header no longer matches what the generator makes.
add_test(NAME gfx_arc_table_matches_generator
  COMMAND ${CMAKE_COMMAND}
    -DGEN=$<TARGET_FILE:gfx_arc_table_gen>
    -DOUT=${CMAKE_CURRENT_BINARY_DIR}/gfx_arc_table.h
    -DREF=${PROJECT_SOURCE_DIR}/Core/GFX_Lib/gfx_arc_table.h
    -P ${CMAKE_CURRENT_LIST_DIR}/scripts/gfx_arc_table_check.cmake)

# The library against the plain pixel-by-pixel steps, and the arc's numbers against their
# 128-bit reference (tools/gfx_arc_reference.h) and the float formula.
pelkin_add_test(gfx_equivalence_test SUITES COST 15
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gfx_equivalence_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gfx_arc_numbers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gfx_reference.cpp
  LIBS pelkin_gfx)
target_include_directories(gfx_equivalence_test PRIVATE ${PROJECT_SOURCE_DIR}/tools)
# The reference rounds arc points with the float formula exactly as written.
target_compile_options(gfx_equivalence_test PRIVATE -ffp-contract=off)

# Filled arcs and every other angle take the arc's own cosines and sines, never the C library's,
# whose last bits may differ between the PC and the chip: neither the library built for the PC
# nor the chip image holds a trigonometric function.
find_program(PELKIN_ARM_NM arm-none-eabi-nm REQUIRED)
add_test(NAME gfx_takes_no_libm_trigonometry
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DFILE=$<TARGET_FILE:pelkin_gfx> -DUNDEFINED=ON
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/no_trig_check.cmake)
add_test(NAME chip_image_takes_no_libm_trigonometry
  COMMAND ${CMAKE_COMMAND} -DNM=${PELKIN_ARM_NM} -DFILE=${PELKIN_CHIP_IMAGE_DIR}/pelkin.elf
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/no_trig_check.cmake)
