# Tests the tool's audio options and runs the tool.
target_link_libraries(${_name} PRIVATE vrphoto_parts)
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
