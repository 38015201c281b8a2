# Firmware images for the STM32F103C8 (chip build only):
#   pelkin.elf          the firmware as shipped, with the player screen vistrel
#   pelkin_tarnoby.elf  the same firmware drawing with the alternative screen tarnoby
# Each comes with .bin and .hex (for flashing), a .map, and a size report printed by the build
# (flash and RAM by contributor, from the map);
# the build fails if an image links the C library's allocator.
set(_chip_dir ${PROJECT_SOURCE_DIR}/Platform/Chip)
set(_chip_ld ${_chip_dir}/stm32f103c8.ld)
find_program(PELKIN_NM arm-none-eabi-nm REQUIRED)

# In the order a one-pass static link needs: users before what they use (main calls the
# screen; the player model uses the screen's theme flag).
set(_chip_head pelkin_main pelkin_menu)
set(_chip_tail pelkin_keylamp pelkin_oled pelkin_board pelkin_gfx pelkin_platform)
# Debug information in the images, for gdb-multiarch (with pelkin-sim --engine emu --gdb or a probe on a
# real board); it costs no flash, since debug sections are not loaded.
foreach(_m pelkin_startup ${_chip_head} ${_chip_tail} pelkin_vistrel pelkin_tarnoby
           pelkin_tarnoby_pacing pelkin_speed_text)
  target_compile_options(${_m} PRIVATE -g)
endforeach()

set(_chip_stub ${CMAKE_CURRENT_BINARY_DIR}/pelkin_chip_image.cpp)
# Written only when its text changes, so a new configure does not relink the images.
file(CONFIGURE OUTPUT ${_chip_stub}
  CONTENT "// Generated: an image is made of the module libraries and has no code of its own.\n")

# pelkin_chip_image(<file name> <screen modules>...)
function(pelkin_chip_image name)
  set(_target ${name}_elf)
  # The start-up unit's object goes in directly: nothing refers to its vector table by name.
  add_executable(${_target} ${_chip_stub} $<TARGET_OBJECTS:pelkin_startup>)
  set_target_properties(${_target} PROPERTIES OUTPUT_NAME ${name} SUFFIX .elf
                                              LINK_DEPENDS ${_chip_ld})
  target_link_libraries(${_target} PRIVATE ${_chip_head} ${ARGN} ${_chip_tail})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  # The linker runs in the build tree's top folder: the map's path is absolute so that it lands
  # beside the image.
  target_link_options(${_target} PRIVATE -T${_chip_ld} -Wl,-Map=${_out}.map -Wl,--cref)
  pelkin_firmware_flags(${_target})
  add_custom_command(TARGET ${_target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${PELKIN_NM} -DELF=$<TARGET_FILE:${_target}>
            -P ${_chip_dir}/check_no_heap.cmake
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${_target}> ${_out}.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${_target}> ${_out}.hex
    COMMAND ${CMAKE_COMMAND} -DNM=${PELKIN_NM} -DSIZE=${CMAKE_SIZE} -DELF=$<TARGET_FILE:${_target}>
            -DMAP=${_out}.map -P ${_chip_dir}/size_report.cmake
    BYPRODUCTS ${_out}.bin ${_out}.hex ${_out}.map
    VERBATIM)
endfunction()

pelkin_chip_image(pelkin pelkin_vistrel)
pelkin_chip_image(pelkin_tarnoby pelkin_tarnoby pelkin_tarnoby_pacing)
