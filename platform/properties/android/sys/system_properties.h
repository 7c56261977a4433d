// The two sizes of bionic's <sys/system_properties.h> that Android's
// <cutils/properties.h> takes its PROPERTY_KEY_MAX and PROPERTY_VALUE_MAX
// from. Debian's android-libcutils-dev includes this header but does not
// ship it (it belongs to bionic, Android's C library); only a build with
// NELU_ANDROID_PLATFORM_HEADERS puts this folder on the include path.
#ifndef NELU_PLATFORM_SYS_SYSTEM_PROPERTIES_H_
#define NELU_PLATFORM_SYS_SYSTEM_PROPERTIES_H_

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#endif  // NELU_PLATFORM_SYS_SYSTEM_PROPERTIES_H_
