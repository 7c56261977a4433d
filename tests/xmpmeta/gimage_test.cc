// GImage: the shared media-record tests with GImage's names.
#include "xmpmeta/gimage.h"

#include "xmpmeta/media_record_test_suite.h"

namespace xmp_test {
namespace {

struct GImageTraits {
  using Record = xmpmeta::GImage;
  static constexpr char kPrefix[] = "GImage";
  static constexpr char kUri[] = "http://ns.google.com/photos/1.0/image/";
  static constexpr char kMime[] = "image/jpeg";
  static constexpr char kSourceFile[] = "gimage.cc";
};

INSTANTIATE_TYPED_TEST_SUITE_P(GImage, MediaRecordTest, GImageTraits);

}  // namespace
}  // namespace xmp_test
