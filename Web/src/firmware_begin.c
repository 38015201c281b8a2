/* The first variables of the firmware's object (see CMakeLists.txt): one initialised, one zeroed,
 * so that each of the two kinds of data starts with one of them. */
__attribute__((used)) char pk_web_firmware_data_begin = 1;
__attribute__((used)) char pk_web_firmware_bss_begin;
