# Tests the tool's many-file helper and runs the tool on folders, parsing
# its JSON.
target_link_libraries(${_name} PRIVATE vrphoto_parts)
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
