# The circle finder is part of the vrphoto tool; the test builds its source.
target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto/lens_circle.cc)
target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto)
