// Linked into the window test programs of AddressSanitizer builds only.
//
// The GL driver (Mesa's swrast under Xvfb) is loaded when SDL creates a GL
// window and unloaded when its display closes. Memory the driver still
// points to from its own globals then looks unreachable, and LeakSanitizer
// reports it at exit against an "unknown module" that no suppression can
// name. Keeping every library loaded for the life of the test program keeps
// those pointers visible: this definition takes the place of the C
// library's for every caller in the process (the program's symbols come
// first in the lookup order), and does nothing.
extern "C" int dlclose(void* /*handle*/) { return 0; }
