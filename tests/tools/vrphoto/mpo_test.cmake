# The MPO writer and reader of the tool.
target_link_libraries(${_name} PRIVATE vrphoto_parts)
