# Runs the vrphoto binary; checks digests with the tool's own SHA-256 and
# parses its JSON output.
find_package(nlohmann_json CONFIG REQUIRED)
target_link_libraries(${_name} PRIVATE vrphoto_photo nlohmann_json::nlohmann_json)
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
