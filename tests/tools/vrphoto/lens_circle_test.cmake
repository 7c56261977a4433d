# The circle finder is part of the vrphoto tool.
target_link_libraries(${_name} PRIVATE vrphoto_parts)
