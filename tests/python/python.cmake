# The Python module under Debian's pytest, with its plugin's fixture, on both engines.
if(TARGET _pelkin)
  foreach(_engine native emu)
    add_test(NAME python_module_${_engine}
      COMMAND ${PELKIN_PYTHON} -m pytest -q -p no:cacheprovider --pelkin-engine ${_engine}
              ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(python_module_${_engine} PROPERTIES
      ENVIRONMENT "PYTHONPATH=${PELKIN_PYTHON_PATH};PYTHONDONTWRITEBYTECODE=1" TIMEOUT 300 COST 3)
  endforeach()
endif()
