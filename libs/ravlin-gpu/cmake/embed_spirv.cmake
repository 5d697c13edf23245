# Writes a C++ source that holds a SPIR-V binary as 32-bit words.
#   cmake -DINPUT=<file.spv> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_spirv.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR remainder "${length} % 8")
if(length EQUAL 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "${INPUT} is not a SPIR-V binary")
endif()
# SPIR-V words are stored little-endian.
string(REGEX REPLACE "([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])"
       "0x\\4\\3\\2\\1u,\n" words "${hex}")
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}; do not edit.
#include <cstdint>
#include <span>

#include \"ravlin/gpu/shader_programs.hpp\"

namespace ravlin::gpu {

std::span<const std::uint32_t> ${FUNCTION}() {
  static constexpr std::uint32_t kWords[] = {
${words}};
  return kWords;
}

}  // namespace ravlin::gpu
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
