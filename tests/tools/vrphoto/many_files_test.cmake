# Tests the tool's many-file helper (its source is built in) and runs the
# tool on folders, parsing its JSON.
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto/many_files.cc)
target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto)
target_link_libraries(${_name} PRIVATE CLI11::CLI11 nlohmann_json::nlohmann_json)
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
