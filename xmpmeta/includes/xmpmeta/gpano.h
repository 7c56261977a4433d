// GPano: the panorama record of a VR photo (Photo Sphere XMP, namespace
// "http://ns.google.com/photos/1.0/panorama/", prefix "GPano").
//
// Serialize() writes the properties as attributes of the element that the
// serializer stands for, in this order (values in plain decimal):
//   GPano:CroppedAreaLeftPixels="754"  GPano:CroppedAreaTopPixels="0"
//   GPano:CroppedAreaImageWidthPixels="3016"
//   GPano:CroppedAreaImageHeightPixels="3016"
//   GPano:FullPanoWidthPixels="6032"  GPano:FullPanoHeightPixels="3016"
//   GPano:InitialViewHeadingDegrees="135"
// and, when asked for the optional ones,
//   GPano:PoseHeadingDegrees="0"  GPano:ProjectionType="equirectangular"
//   GPano:UsePanoramaViewer="True"
//
// A GPano is an immutable value once made; const members are safe on any
// thread. Factories return sole-owner pointers.
#ifndef XMPMETA_GPANO_H_
#define XMPMETA_GPANO_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "nelu/export.h"
#include "xmpmeta/pano_meta_data.h"
#include "xmpmeta/xml/serializer.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {

class NELU_EXPORT GPano {
 public:
  // All integers 0, equirectangular, panorama viewer on.
  GPano();

  // A record holding a copy of `data`; null only when memory runs out (logged).
  static std::unique_ptr<GPano> CreateFromData(const PanoMetaData& data);

  // Reads the record from `xmp`: each property from the standard section,
  // else from the extended one (another writer moves GPano there when the
  // standard section is full). Properties are found by the GPano namespace
  // URI on the top-level rdf:Description elements, whatever the prefix.
  // Null when a required property is missing or not an integer, or when
  // any GPano property (optional ones included) is given more than once in
  // the section it is taken from: which value counts is then not certain
  // (ExifTool takes the last). A property in both sections is taken from
  // the standard one, and its copy in the extended section is not looked at
  // (ExifTool shows the extended one; vrphoto check reports such a photo).
  // Optional ones left out keep their defaults.
  static std::unique_ptr<GPano> FromXmp(const XmpData& xmp);
  // The same from a JPEG file. Only its standard XMP packet is read, unless
  // that carries no GPano property and names an extended packet: then the
  // extended packet is read too. Null when unreadable or not a regular
  // file. Neither reader throws.
  static std::unique_ptr<GPano> FromJpegFile(const std::string& filename);

  const PanoMetaData& GetPanoMetaData() const;

  // Adds "GPano" -> its namespace URI unless "GPano" is present already.
  // A null map is logged as an error.
  void GetNamespaces(std::unordered_map<std::string, std::string>* ns_name_href_map) const;

  // Writes the seven required properties. False when `serializer` is null
  // (logged) or a write fails; properties written before stay.
  bool Serialize(xml::Serializer* serializer) const;
  // The same, plus the three optional properties when
  // `include_optional_fields` is true.
  bool Serialize(xml::Serializer* serializer, bool include_optional_fields) const;

 private:
  PanoMetaData meta_data_;
};

}  // namespace xmpmeta

#endif  // XMPMETA_GPANO_H_
