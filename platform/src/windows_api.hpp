#pragma once

// The Windows API for the platform layer's Windows files: windows.h without
// its rarely used parts and without its min and max macros.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
