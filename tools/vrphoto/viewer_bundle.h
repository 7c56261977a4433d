// The page script of `vrphoto view`: the viewer (tools/viewer/src) bundled
// and minified at build time, embedded in the tool by a generated source.
#ifndef VRPHOTO_VIEWER_BUNDLE_H_
#define VRPHOTO_VIEWER_BUNDLE_H_

#include <string>

namespace vrphoto {

// The bundle's JavaScript text (ASCII, no "</script"); empty when the tool
// was built without it (node and npm missing at build time, or
// NELU_BUILD_VIEWER off).
std::string ViewerBundle();

}  // namespace vrphoto

#endif  // VRPHOTO_VIEWER_BUNDLE_H_
