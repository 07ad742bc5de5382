// Open seams: weak stand-ins, with their real names, for functions that a
// later piece of work provides. A real (strong) definition anywhere in the
// program replaces the stand-in at link time; delete an entry here once its
// real function has landed and every test binary links it.
//
// Keep the entries grouped by the area that will provide them.

#define ZN_SEAM __attribute__((weak))


// graphics: GUI list
ZN_SEAM int vorn_gui_init(void) { return 0; }
ZN_SEAM int vorn_mouse_init(void) { return 0; }
ZN_SEAM int vorn_gui_exit(void) { return 0; }
ZN_SEAM int vorn_process_gui(void) { return 0; }

// graphics and sound: destroyers of pod items that nothing here creates yet
struct cmodel; struct cmaterial; struct canim; struct csound; struct vorn_voxmap; struct vorn_synth;
ZN_SEAM int vorn_destroy_model(cmodel *) { return 0; }
ZN_SEAM int vorn_destroy_material(cmaterial *) { return 0; }
ZN_SEAM int vorn_destroy_anim(canim *) { return 0; }
ZN_SEAM int vorn_destroy_voxmap(vorn_voxmap *) { return 0; }

// ---- console seams (the shell and machine call these) ----------------------
struct zento_cart;
struct vorn_bitmap;
struct lua_State;



