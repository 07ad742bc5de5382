// Open seams: weak stand-ins, with their real names, for functions that a
// later piece of work provides. A real (strong) definition anywhere in the
// program replaces the stand-in at link time; delete an entry here once its
// real function has landed.
//
// Keep the entries grouped by the area that will provide them. None is open.

#define ZN_SEAM __attribute__((weak))
