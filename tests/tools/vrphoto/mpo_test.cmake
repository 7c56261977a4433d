# The MPO writer and reader of the tool, compiled in.
target_sources(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto/mpo.cc)
target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vrphoto)
