# The whole firmware for the PC, as shared libraries that the native runner loads afresh for
# every virtual board (dlopen), so each board starts with zeroed statics like a chip after
# reset. Every module goes in whole: nothing in the image calls SysTick_Handler, main or
# pk_host_attach, yet the runner looks them up by name.
#
#   pelkin_fw            the firmware as shipped: the player screen vistrel
#   pelkin_fw_tarnoby    the same firmware drawing with the alternative screen tarnoby
#   pelkin_fw_oled_init  pelkin_fw built with PELKIN_OLED_INIT_AT_START on, whatever this
#                        build chose, so tests can start it on a cold panel
#
# -Wl,--no-undefined makes a missing piece a link error here rather than a dlopen failure in
# a test. -z now and -z relro resolve every symbol at load and then make the tables read-only,
# so an image's writable memory is only its own variables.

# Modules every image holds besides its screen. pelkin_host_backend is the PC side of the
# register seam that the runner attaches to.
set(_pelkin_fw_common
  pelkin_main pelkin_menu pelkin_keylamp pelkin_oled pelkin_board pelkin_gfx pelkin_speed_text
  pelkin_platform pelkin_host_backend)
set_property(GLOBAL PROPERTY PELKIN_FW_COMMON_MODULES ${_pelkin_fw_common})

set(_pelkin_fw_stub ${CMAKE_CURRENT_BINARY_DIR}/pelkin_fw_image.cpp)
# Written only when its text changes, so a new configure does not relink the images.
file(CONFIGURE OUTPUT ${_pelkin_fw_stub}
  CONTENT "// Generated: a firmware image is made of whole module archives and has no code of its own.\n")

# pelkin_host_image(<name> <screen modules>...)
function(pelkin_host_image name)
  set(_modules ${ARGN} ${_pelkin_fw_common})
  add_library(${name} SHARED ${_pelkin_fw_stub})
  # The archives go in as files, each exactly once: left to itself CMake repeats archives
  # that use each other (the platform calls the board's hooks), and a whole archive named
  # twice defines everything twice.
  set(_files)
  foreach(_m ${_modules})
    list(APPEND _files $<TARGET_FILE:${_m}>)
  endforeach()
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${_files} -Wl,--no-whole-archive)
  add_dependencies(${name} ${_modules})
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,-z,now -Wl,-z,relro)
  pelkin_firmware_flags(${name})
endfunction()

pelkin_host_image(pelkin_fw pelkin_vistrel)
pelkin_host_image(pelkin_fw_tarnoby pelkin_tarnoby pelkin_tarnoby_pacing)

# The program entry again, with the panel set up at start-up.
get_target_property(_main_dir pelkin_main SOURCE_DIR)
get_target_property(_main_sources pelkin_main SOURCES)
list(TRANSFORM _main_sources PREPEND ${_main_dir}/)
get_target_property(_main_links pelkin_main LINK_LIBRARIES)
add_library(pelkin_main_oled_init STATIC ${_main_sources})
target_include_directories(pelkin_main_oled_init PRIVATE
  $<TARGET_PROPERTY:pelkin_main,INCLUDE_DIRECTORIES>)
target_link_libraries(pelkin_main_oled_init PUBLIC ${_main_links})
target_compile_definitions(pelkin_main_oled_init PRIVATE PELKIN_OLED_INIT_AT_START=1)
pelkin_firmware_flags(pelkin_main_oled_init)

list(TRANSFORM _pelkin_fw_common REPLACE "^pelkin_main$" pelkin_main_oled_init)
pelkin_host_image(pelkin_fw_oled_init pelkin_vistrel)
