# Fails when the graphics library or the chip image takes a trigonometric function from the C
# library: their results may differ in the last place between the PC's libm and the chip's, and
# with them the pixels. Every angle the firmware draws goes through the arc's own, correctly
# rounded cosines and sines instead.
#   -DNM=<nm> -DFILE=<archive or image> [-DUNDEFINED=ON: only the symbols FILE takes from others]
set(args ${FILE})
if(UNDEFINED)
  set(args -u ${FILE})
endif()
execute_process(COMMAND ${NM} ${args} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${FILE} failed: ${rc}")
endif()
string(REGEX MATCHALL "[ \t](a?(sin|cos|tan)h?f?|atan2f?|sincosf?)\n" found "${symbols}\n")
if(found)
  string(STRIP "${found}" found)
  message(FATAL_ERROR "${FILE} uses the C library's trigonometry: ${found}")
endif()
message(STATUS "${FILE}: no trigonometric function of the C library")
