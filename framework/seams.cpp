// Open seams: weak stand-ins, with their real names, for functions that a
// later piece of work provides. A real (strong) definition anywhere in the
// program replaces the stand-in at link time; delete an entry here once its
// real function has landed and every test binary links it.
//
// Keep the entries grouped by the area that will provide them.

#define ZN_SEAM __attribute__((weak))


// graphics and sound: destroyers of pod items that nothing here creates yet
struct cmodel; struct cmaterial; struct canim; struct csound; struct vorn_voxmap; struct vorn_synth;

// ---- console seams (the shell and machine call these) ----------------------
struct zento_cart;
struct vorn_bitmap;
struct lua_State;



