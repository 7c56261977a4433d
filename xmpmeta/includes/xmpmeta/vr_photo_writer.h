// Fills an empty XMP packet with the metadata of a VR photo.
//
// The result, for a packet made by CreateXmpData(true):
//   standard: <rdf:Description rdf:about="" xmlns:GImage=... xmlns:GPano=...
//               GPano:CroppedAreaLeftPixels=... (the seven GPano properties)
//               GImage:Mime="image/jpeg" [GAudio:Mime=...]/>
//   extended: <rdf:Description rdf:about="" xmlns:GImage=...
//               GImage:Data="<Base64>" [GAudio:Data=...]/>
// "GAudio" is declared only when an audio record is given; the extended
// section never declares "GPano".
//
// The records are only read; the packet is changed. One thread at a time
// per packet.
#ifndef XMPMETA_VR_PHOTO_WRITER_H_
#define XMPMETA_VR_PHOTO_WRITER_H_

#include "nelu/export.h"
#include "xmpmeta/gaudio.h"
#include "xmpmeta/gimage.h"
#include "xmpmeta/gpano.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {

// Writes `gpano` and `gimage` (and `gaudio` unless null) into `xmp_data`.
// `xmp_data` must not be null. True when every record was written
// completely. False when the packet lacks a standard or extended section
// (logged, nothing written) or a record could not be written (logged; what
// was written stays, so the caller discards the packet).
NELU_EXPORT bool WriteVrPhotoMetaToXmp(const GImage& gimage, const GPano& gpano,
                                       const GAudio* gaudio, XmpData* xmp_data);

}  // namespace xmpmeta

#endif  // XMPMETA_VR_PHOTO_WRITER_H_
