# Configure check results with the toolchain of the identity below
# (written by scripts/windows-deps).
# identity 20d3794a83020aa9debc59baf2ddebc6
set(HAVE_SIZE_T "TRUE" CACHE INTERNAL "Result of TRY_COMPILE")
set(HAVE_STDDEF_H "1" CACHE INTERNAL "Have include stddef.h")
set(HAVE_STDINT_H "1" CACHE INTERNAL "Have include stdint.h")
set(HAVE_SYS_TYPES_H "1" CACHE INTERNAL "Have include sys/types.h")
set(HAVE_THREAD_LOCAL "1" CACHE INTERNAL "Test HAVE_THREAD_LOCAL")
set(HAVE_UNSIGNED_LONG "TRUE" CACHE INTERNAL "Result of TRY_COMPILE")
set(INLINE_WORKS "1" CACHE INTERNAL "Test INLINE_WORKS")
set(SIZE_T "8" CACHE INTERNAL "CHECK_TYPE_SIZE: sizeof(size_t)")
set(UNSIGNED_LONG "4" CACHE INTERNAL "CHECK_TYPE_SIZE: sizeof(unsigned long)")
