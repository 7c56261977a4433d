# The test runs the vrphoto tool: build it first.
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
