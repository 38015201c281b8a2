# Fails when the image links the C library's allocator: the firmware has no dynamic memory, so
# a call that pulls in malloc or sbrk (a float printf of the wrong C library, a stray `new`)
# is a build error rather than a surprise on the board.
#   cmake -DNM=<arm-none-eabi-nm> -DELF=<image.elf> -P check_no_heap.cmake
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${NM} --defined-only ${ELF} OUTPUT_VARIABLE _symbols
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()
set(_found)
foreach(_name malloc calloc realloc free memalign sbrk _sbrk _sbrk_r _malloc_r)
  if(_symbols MATCHES "[ \t][A-Za-z][ \t]${_name}\n")
    list(APPEND _found ${_name})
  endif()
endforeach()
if(_found)
  message(FATAL_ERROR "${ELF} links heap functions: ${_found}; the firmware must not allocate")
endif()
