// GImage: a second image carried inside the XMP of a VR photo (namespace
// "http://ns.google.com/photos/1.0/image/", prefix "GImage"). In this
// library's VR photos it is the right-eye JPEG.
//
// Serialize() writes
//   standard section:  GImage:Mime="image/jpeg"
//   extended section:  GImage:Data="<Base64 of the image, no '=' pads>"
//
// A GImage is an immutable value once made; const members are safe on any
// thread. Factories return sole-owner pointers. GAudio is the same design.
#ifndef XMPMETA_GIMAGE_H_
#define XMPMETA_GIMAGE_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "nelu/export.h"
#include "xmpmeta/xml/serializer.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {

class NELU_EXPORT GImage {
 public:
  // Empty data and MIME type.
  GImage();

  // A record holding copies of the image bytes and the MIME type; null when
  // either is empty or the copy does not fit in memory (logged).
  static std::unique_ptr<GImage> CreateFromData(const std::string& data, const std::string& mime);

  // Reads Mime from the standard and Data from the extended section (or
  // from the standard one when the extended section does not carry it);
  // null when either cannot be read (also when memory runs out: no exception
  // leaves these readers). Properties are found by the GImage namespace URI
  // on the top-level rdf:Description elements, whatever the prefix.
  // A property given more than once is ambiguous and refuses the record
  // (null): twice in one section (two Descriptions, an attribute and an
  // element, two elements) or once in each section. Other readers differ on
  // which value counts (ExifTool takes the last); no photo ExifTool or this
  // library writes gives a property twice.
  static std::unique_ptr<GImage> FromXmp(const XmpData& xmp);
  // The same from a JPEG file's standard and extended XMP.
  static std::unique_ptr<GImage> FromJpegFile(const std::string& filename);

  // True when the standard section (of `xmp` or of the file) carries
  // GImage:Mime (once or more: a repeated Mime is present, but unreadable).
  static bool IsPresent(const XmpData& xmp);
  static bool IsPresent(const std::string& filename);

  const std::string& GetData() const;
  const std::string& GetMime() const;

  // Adds "GImage" -> its namespace URI unless "GImage" is present already.
  // A null map is logged as an error.
  void GetNamespaces(std::unordered_map<std::string, std::string>* ns_name_href_map) const;

  // Writes Mime through `standard_section_serializer`, then Data through
  // `extended_section_serializer` (the same serializer may be given twice).
  // False when a serializer is null or the data is empty (both logged,
  // nothing written) or a write fails (Mime stays when Data fails).
  bool Serialize(xml::Serializer* standard_section_serializer,
                 xml::Serializer* extended_section_serializer) const;

 private:
  GImage(const std::string& data, const std::string& mime);

  std::string data_;
  std::string mime_;
};

}  // namespace xmpmeta

#endif  // XMPMETA_GIMAGE_H_
