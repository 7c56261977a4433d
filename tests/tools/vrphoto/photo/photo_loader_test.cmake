# The loader is part of the tool's photo library.
target_link_libraries(${_name} PRIVATE vrphoto_photo)
target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
