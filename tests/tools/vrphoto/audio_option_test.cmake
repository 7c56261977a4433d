# Tests the tool's audio options (their sources are built in) and runs the
# tool.
find_package(CLI11 CONFIG REQUIRED)
target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto/audio_option.cc)
target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto)
target_link_libraries(${_name} PRIVATE vrphoto_photo CLI11::CLI11)
if(TARGET vrphoto)
  add_dependencies(${_name} vrphoto)
endif()
