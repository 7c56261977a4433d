# Tests the tool's input helper (its source is built in) and runs the tool.
target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto/input_file.cc)
target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto)
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
