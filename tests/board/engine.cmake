# The native runner: running functions on their own stack in virtual time, SysTick delivery,
# halted firmware, and loading firmware images.

# A tiny firmware image: a few statics, a tick handler and the PC register backend.
add_library(pelkin_test_image SHARED ${CMAKE_CURRENT_LIST_DIR}/test_image.cpp)
target_link_libraries(pelkin_test_image PRIVATE pelkin_host_backend)
target_link_options(pelkin_test_image PRIVATE -Wl,--no-undefined)
pelkin_firmware_flags(pelkin_test_image)

pelkin_add_test(host_engine_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_test.cpp
  LIBS pelkin_native pelkin_host_backend)
add_dependencies(host_engine_test pelkin_test_image)
target_compile_definitions(host_engine_test PRIVATE
  PELKIN_TEST_IMAGE="$<TARGET_FILE:pelkin_test_image>")
