# Links a firmware image from every module plus both screen modules and expects the link to
# fail on the names both screens define.
#   cmake -DCXX=<compiler> -DOUT=<image> -DARCHIVES=<a|b|...> -P both_screens.cmake
string(REPLACE "|" ";" archives "${ARCHIVES}")
execute_process(
  COMMAND ${CXX} -shared -o ${OUT} -Wl,--whole-archive ${archives} -Wl,--no-whole-archive
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE ${OUT})
if(rc EQUAL 0)
  message(FATAL_ERROR "an image with both screen modules linked")
endif()
foreach(name Example_GFX_CreateFrame GFX_Draw_LoopIcon menu_white_theme)
  if(NOT err MATCHES "multiple definition of [`']${name}'")
    message(FATAL_ERROR "the link did not fail on ${name}:\n${err}")
  endif()
endforeach()
message(STATUS "refused as expected: both screens define Example_GFX_CreateFrame, "
               "GFX_Draw_LoopIcon and menu_white_theme")
