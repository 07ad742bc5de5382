// Open seams: weak stand-ins, with their real names, for functions that a
// later piece of work provides. A real (strong) definition anywhere in the
// program replaces the stand-in at link time; delete an entry here once its
// real function has landed and every test binary links it.
//
// Keep the entries grouped by the area that will provide them.

#define ZN_SEAM __attribute__((weak))

// framework: main loop
ZN_SEAM int vorn_main(int, char **) { return 0; }
