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
# so an image's writable memory is only its own variables. -Bsymbolic binds the image's calls
# and variables to its own definitions: a program that exports the same names (pelkin-sim
# exports the graphics library, which its text expectations draw with) would otherwise take
# the image's calls to GFX_* and its chSpacing over, and the image would run the program's
# copy of that code and share that variable with every board.

# Modules every image holds besides its screen. pelkin_host_backend is the PC side of the
# register seam that the runner attaches to.
set(_pelkin_fw_common
  pelkin_main pelkin_menu pelkin_keylamp pelkin_oled pelkin_board pelkin_gfx pelkin_speed_text
  pelkin_platform pelkin_host_backend)
set_property(GLOBAL PROPERTY PELKIN_FW_COMMON_MODULES ${_pelkin_fw_common})

set(_pelkin_fw_stub ${CMAKE_CURRENT_BINARY_DIR}/pelkin_fw_image.cpp)
set_property(GLOBAL PROPERTY PELKIN_FW_STUB ${_pelkin_fw_stub})
# Written only when its text changes, so a new configure does not relink the images.
file(CONFIGURE OUTPUT ${_pelkin_fw_stub}
  CONTENT "// Generated: a firmware image is made of whole module archives and has no code of its own.\n")

# pelkin_host_image(<name> <screen modules>...): the common modules are those of the global
# property PELKIN_FW_COMMON_MODULES, or of _pelkin_fw_common where the caller sets it.
function(pelkin_host_image name)
  if(NOT DEFINED _pelkin_fw_common)
    get_property(_pelkin_fw_common GLOBAL PROPERTY PELKIN_FW_COMMON_MODULES)
  endif()
  get_property(_stub GLOBAL PROPERTY PELKIN_FW_STUB)
  set(_modules ${ARGN} ${_pelkin_fw_common})
  add_library(${name} SHARED ${_stub})
  # The archives go in as files, each exactly once: left to itself CMake repeats archives
  # that use each other (the platform calls the board's hooks), and a whole archive named
  # twice defines everything twice.
  set(_files)
  foreach(_m ${_modules})
    list(APPEND _files $<TARGET_FILE:${_m}>)
  endforeach()
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${_files} -Wl,--no-whole-archive)
  add_dependencies(${name} ${_modules})
  target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,-z,now -Wl,-z,relro -Wl,-Bsymbolic)
  pelkin_firmware_flags(${name})
endfunction()

pelkin_host_image(pelkin_fw pelkin_vistrel)
pelkin_host_image(pelkin_fw_tarnoby pelkin_tarnoby pelkin_tarnoby_pacing)

# pelkin_host_image_variant(<name> <module> <definition> <screen modules>...): an image like
# the others whose <module> is compiled again with <definition> (NAME=VALUE), in place of the
# shipped one; for tests that hold a firmware built differently against the shipped one.
# pelkin_module_copy(<copy> <module>): a static library of <module>'s sources compiled again,
# with its include folders and the libraries it links; the caller adds its own flags.
function(pelkin_module_copy copy module)
  get_target_property(_dir ${module} SOURCE_DIR)
  get_target_property(_sources ${module} SOURCES)
  list(TRANSFORM _sources PREPEND ${_dir}/)
  get_target_property(_links ${module} LINK_LIBRARIES)
  add_library(${copy} STATIC ${_sources})
  target_include_directories(${copy} PRIVATE $<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>)
  if(_links)
    target_link_libraries(${copy} PUBLIC ${_links})
  endif()
endfunction()

function(pelkin_host_image_variant name module definition)
  set(_variant ${module}_${name})
  pelkin_module_copy(${_variant} ${module})
  target_compile_definitions(${_variant} PRIVATE ${definition})
  pelkin_firmware_flags(${_variant})
  get_property(_pelkin_fw_common GLOBAL PROPERTY PELKIN_FW_COMMON_MODULES)
  list(TRANSFORM _pelkin_fw_common REPLACE "^${module}$" ${_variant})
  pelkin_host_image(${name} ${ARGN})
endfunction()

# The program entry again, with the panel set up at start-up.
pelkin_host_image_variant(pelkin_fw_oled_init pelkin_main PELKIN_OLED_INIT_AT_START=1 pelkin_vistrel)

# pelkin_fw_coverage: pelkin_fw with every module (all of them Core/ and Platform/ sources)
# compiled again with gcov's instrumentation, at -O0 so that counts stay with their lines. Each
# copy the native runner loads adds its counts to the .gcda files beside these objects when it
# is unloaded (the image's destructors write them at dlclose, or at exit for a copy still
# loaded). scripts/coverage.sh makes the report; tests/coverage holds it against the emulator.
# The native runner's idle fast-forward finds no idle round in such a copy (its counters change
# every round), so it runs every round: the same frames, slower. Left out under the sanitizers.
function(pelkin_host_image_coverage name)
  get_property(_common GLOBAL PROPERTY PELKIN_FW_COMMON_MODULES)
  set(_pelkin_fw_common)
  foreach(_m ${ARGN} ${_common})
    set(_variant ${_m}_${name})
    pelkin_module_copy(${_variant} ${_m})
    target_compile_definitions(${_variant} PRIVATE $<TARGET_PROPERTY:${_m},COMPILE_DEFINITIONS>)
    target_compile_options(${_variant} PRIVATE $<TARGET_PROPERTY:${_m},COMPILE_OPTIONS>
                                               --coverage -O0)
    list(APPEND _pelkin_fw_common ${_variant})
  endforeach()
  pelkin_host_image(${name})
  target_link_options(${name} PRIVATE --coverage)
endfunction()

if(NOT PELKIN_SANITIZE)
  pelkin_host_image_coverage(pelkin_fw_coverage pelkin_vistrel)
endif()
