# The emulated core against a small hand-written image and a fake board.
find_program(PELKIN_ARM_GCC arm-none-eabi-gcc REQUIRED)

set(_emu_img_dir ${CMAKE_CURRENT_LIST_DIR}/images)
set(_emu_core_elf ${CMAKE_CURRENT_BINARY_DIR}/emu_core_test.elf)
set(_emu_misplaced_elf ${CMAKE_CURRENT_BINARY_DIR}/emu_core_misplaced.elf)
set(_emu_asm_flags -mcpu=cortex-m3 -mthumb -nostdlib -nostartfiles -T ${_emu_img_dir}/core_test.ld)
add_custom_command(OUTPUT ${_emu_core_elf}
  COMMAND ${PELKIN_ARM_GCC} ${_emu_asm_flags} ${_emu_img_dir}/core_test.S -o ${_emu_core_elf}
  DEPENDS ${_emu_img_dir}/core_test.S ${_emu_img_dir}/core_test.ld
  COMMENT "Assembling the emulator's test image")
# The same code linked where the chip has no memory, for the loader's error path.
add_custom_command(OUTPUT ${_emu_misplaced_elf}
  COMMAND ${PELKIN_ARM_GCC} -mcpu=cortex-m3 -mthumb -nostdlib -nostartfiles -Wl,-Ttext=0x30000000
          -Wl,-e,reset ${_emu_img_dir}/core_test.S -o ${_emu_misplaced_elf}
  DEPENDS ${_emu_img_dir}/core_test.S ${_emu_img_dir}/core_test.ld
  COMMENT "Linking a misplaced test image")
# The same code with a reset vector that lacks the Thumb bit, and with two load segments that
# overlap: images the chip would refuse.
set(_emu_even_reset_elf ${CMAKE_CURRENT_BINARY_DIR}/emu_core_even_reset.elf)
set(_emu_overlap_elf ${CMAKE_CURRENT_BINARY_DIR}/emu_core_overlap.elf)
add_custom_command(OUTPUT ${_emu_even_reset_elf}
  COMMAND ${PELKIN_ARM_GCC} ${_emu_asm_flags} -DRESET_WITHOUT_THUMB_BIT ${_emu_img_dir}/core_test.S
          -o ${_emu_even_reset_elf}
  DEPENDS ${_emu_img_dir}/core_test.S ${_emu_img_dir}/core_test.ld
  COMMENT "Assembling a test image whose reset vector lacks the Thumb bit")
add_custom_command(OUTPUT ${_emu_overlap_elf}
  COMMAND ${PELKIN_ARM_GCC} -mcpu=cortex-m3 -mthumb -nostdlib -nostartfiles -Wl,--no-check-sections
          -T ${_emu_img_dir}/overlap.ld ${_emu_img_dir}/core_test.S -o ${_emu_overlap_elf}
  DEPENDS ${_emu_img_dir}/core_test.S ${_emu_img_dir}/overlap.ld
  COMMENT "Linking a test image with overlapping segments")
# Functions that the image copies to SRAM and runs there, beside the same functions in flash.
set(_emu_sram_code_elf ${CMAKE_CURRENT_BINARY_DIR}/emu_sram_code.elf)
add_custom_command(OUTPUT ${_emu_sram_code_elf}
  COMMAND ${PELKIN_ARM_GCC} -mcpu=cortex-m3 -mthumb -nostdlib -nostartfiles
          -T ${_emu_img_dir}/sram_code.ld ${_emu_img_dir}/sram_code.S -o ${_emu_sram_code_elf}
  DEPENDS ${_emu_img_dir}/sram_code.S ${_emu_img_dir}/sram_code.ld
  COMMENT "Assembling the emulator's SRAM-code test image")
add_custom_target(emu_core_test_images
  DEPENDS ${_emu_core_elf} ${_emu_misplaced_elf} ${_emu_even_reset_elf} ${_emu_overlap_elf}
          ${_emu_sram_code_elf})

pelkin_add_test(emu_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp ${CMAKE_CURRENT_LIST_DIR}/elf_image_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/usage_fault_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sram_code_test.cpp
  LIBS pelkin_emu)
add_dependencies(emu_core_test emu_core_test_images)
target_compile_definitions(emu_core_test PRIVATE
  EMU_CORE_TEST_IMAGE="${_emu_core_elf}" EMU_MISPLACED_IMAGE="${_emu_misplaced_elf}"
  EMU_EVEN_RESET_IMAGE="${_emu_even_reset_elf}" EMU_OVERLAP_IMAGE="${_emu_overlap_elf}"
  EMU_SRAM_CODE_IMAGE="${_emu_sram_code_elf}")
target_include_directories(emu_core_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
