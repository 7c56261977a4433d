# The scan is part of the vrphoto tool; the test builds its source.
target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto/extended_xmp.cc)
target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto ${CMAKE_SOURCE_DIR}/tests)
