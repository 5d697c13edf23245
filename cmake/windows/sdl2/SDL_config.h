/* SDL2's build configuration for Windows, for the stand-in headers of SDL2
   when the build does not take the prefix's: Debian's SDL_config.h names the Linux build's. */
#ifndef SDL_config_h_
#define SDL_config_h_
#include "SDL_platform.h"
#define HAVE_STDARG_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDINT_H 1
#define SDL_VIDEO_DRIVER_WINDOWS 1
#endif
