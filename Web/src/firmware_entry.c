/* The firmware's entry for the page, which links the firmware in: C may call main. */
int main(void);

int pk_web_firmware_main(void) { return main(); }
