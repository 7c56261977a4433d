# Runs the vrphoto binary; reads its MPO files with the tool's own reader.
target_link_libraries(${_name} PRIVATE vrphoto_parts)
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
