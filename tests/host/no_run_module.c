/* A shared library that is no driver module: it exports no "Run". */
int Start(void);
int Start(void) { return 0; }
