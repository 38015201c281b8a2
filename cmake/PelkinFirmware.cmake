# Compile flags that every firmware module (Core/ and Platform/) gets, on both CPUs.
# Firmware code uses no exceptions, no RTTI and no heap; the PC build keeps the same
# restrictions so that a construct the chip would reject is caught on the PC too.
function(pelkin_firmware_flags target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  if(NOT PELKIN_CHIP)
    # Firmware objects also go into shared images that the native runner loads afresh for
    # every virtual board; unique symbols would keep such an image from unloading.
    target_compile_options(${target} PRIVATE -fPIC $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
  endif()
endfunction()
