# Runs the vrphoto binary; reads its MPO files with the tool's own reader.
target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto/mpo.cc)
target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto)
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
