# An image may hold only one of the two screen modules.
get_property(_fw_modules GLOBAL PROPERTY PELKIN_FW_COMMON_MODULES)
set(_archives)
foreach(_m ${_fw_modules} pelkin_vistrel pelkin_tarnoby)
  list(APPEND _archives $<TARGET_FILE:${_m}>)
endforeach()
string(JOIN "|" _archives ${_archives})
add_test(NAME firmware_image_refuses_both_screens
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER}
    -DOUT=${CMAKE_CURRENT_BINARY_DIR}/both_screens.so "-DARCHIVES=${_archives}"
    -P ${CMAKE_CURRENT_LIST_DIR}/link_check/both_screens.cmake)
