# The digest is part of the tool's photo library.
target_link_libraries(${_name} PRIVATE vrphoto_photo)
