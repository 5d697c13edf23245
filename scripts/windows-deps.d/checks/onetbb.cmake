# Configure check results with the toolchain of the identity below
# (written by scripts/windows-deps).
# identity 6d9a422ccd4a40a7146c40bf5e62e159
set(CMAKE_HAVE_LIBC_PTHREAD "1" CACHE INTERNAL "Test CMAKE_HAVE_LIBC_PTHREAD")
