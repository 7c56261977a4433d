# Runs the vrphoto binary; compares the page with the viewer bundle of the
# build ("" when the tool was built without one).
find_package(nlohmann_json CONFIG REQUIRED)
target_link_libraries(${_name} PRIVATE nlohmann_json::nlohmann_json)
get_property(_bundle GLOBAL PROPERTY NELU_VIEWER_BUNDLE)
target_compile_definitions(${_name} PRIVATE NELU_VIEWER_BUNDLE_FILE="${_bundle}")
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
