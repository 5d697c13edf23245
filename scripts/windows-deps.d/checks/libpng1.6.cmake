# Configure check results with the toolchain of the identity below
# (written by scripts/windows-deps).
# identity b6dcf300557bb1aabf08429d87114a02
set(HAVE_LD_VERSION_SCRIPT "1" CACHE INTERNAL "Test HAVE_LD_VERSION_SCRIPT")
