# Installation: the shared library, its public headers, the platform
# stand-ins it runs against, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS nelu_capture_image EXPORT nelu_capture_image_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  PATTERN "*_internal.h" EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/xmpmeta/includes/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  PATTERN "*_internal.h" EXCLUDE)

install(EXPORT nelu_capture_image_targets NAMESPACE nelu::
  FILE nelu_capture_imageTargets.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nelu_capture_image)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/nelu_capture_imageConfig.cmake.in
  ${CMAKE_BINARY_DIR}/nelu_capture_imageConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nelu_capture_image)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/nelu_capture_imageConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/nelu_capture_imageConfig.cmake
  ${CMAKE_BINARY_DIR}/nelu_capture_imageConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nelu_capture_image)

# The .pc file finds its prefix relative to itself, so the install can move.
file(RELATIVE_PATH NELU_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" NELU_PC_TO_PREFIX "${NELU_PC_TO_PREFIX}")
# Built against Android's own platform headers, the installed camera types
# include them (utils/Errors.h, utils/String8.h) from their own folder. (The
# library's RUNPATH already names Android's library folder; a -L for it
# would let Debian's libcutils, which has no property_get, stand in for
# the installed one.)
set(NELU_PC_EXTRA_CFLAGS "")
if(NELU_ANDROID_PLATFORM_HEADERS)
  set(NELU_PC_EXTRA_CFLAGS " -I${NELU_ANDROID_INCLUDE_DIR}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/nelu_capture_image.pc.in
  ${CMAKE_BINARY_DIR}/nelu_capture_image.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/nelu_capture_image.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
