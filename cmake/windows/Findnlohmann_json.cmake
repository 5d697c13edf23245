# nlohmann-json for the Windows cross build: the host package's headers
# (header-only), from the linked folder KestruneWindowsCross.cmake makes.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${KESTRUNE_HOST_HEADERS})
endif()
set(nlohmann_json_FOUND TRUE)
