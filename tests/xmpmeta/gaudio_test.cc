// GAudio: the shared media-record tests with GAudio's names, and GAudio
// beside GImage in one namespace map.
#include "xmpmeta/gaudio.h"

#include "xmpmeta/gimage.h"
#include "xmpmeta/media_record_test_suite.h"

namespace xmp_test {
namespace {

struct GAudioTraits {
  using Record = xmpmeta::GAudio;
  static constexpr char kPrefix[] = "GAudio";
  static constexpr char kUri[] = "http://ns.google.com/photos/1.0/audio/";
  static constexpr char kMime[] = "audio/mp4";
  static constexpr char kSourceFile[] = "gaudio.cc";
};

INSTANTIATE_TYPED_TEST_SUITE_P(GAudio, MediaRecordTest, GAudioTraits);

TEST(GAudioTest, GImageAndGAudioShareOneNamespaceMap) {
  std::unordered_map<std::string, std::string> map;
  xmpmeta::GImage().GetNamespaces(&map);
  xmpmeta::GAudio().GetNamespaces(&map);
  EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{
                     {"GImage", "http://ns.google.com/photos/1.0/image/"},
                     {"GAudio", "http://ns.google.com/photos/1.0/audio/"}}));
}

}  // namespace
}  // namespace xmp_test
