/* The last variables of the firmware's object (see CMakeLists.txt), one of each kind of data. */
__attribute__((used)) char pk_web_firmware_data_end = 1;
__attribute__((used)) char pk_web_firmware_bss_end;
