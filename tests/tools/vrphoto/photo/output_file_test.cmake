# Tests the photo library's output helper and runs the tool.
target_link_libraries(${_name} PRIVATE vrphoto_photo)
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
