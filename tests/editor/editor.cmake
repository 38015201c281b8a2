# The editor's debug set-up (.vscode/): the files parse, name what the builds make, and the
# emulator's task starts and takes gdb as the debug configuration attaches it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME editor_debug_config
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/vscode_config.py ${PROJECT_SOURCE_DIR}
          $<TARGET_FILE:pelkin-sim> ${PELKIN_CHIP_IMAGE_DIR}/pelkin.elf)
# Port 3333 is the one the committed files name: one run at a time.
set_tests_properties(editor_debug_config PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                     RESOURCE_LOCK gdb_port_3333)
