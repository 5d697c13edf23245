# Configure check results with the toolchain of the identity below
# (written by scripts/windows-deps).
# identity 5455ef8ac2c8a2ba3478ff7ed0c5fc49
set(HAVE_LIBM "1" CACHE INTERNAL "Have library m")
