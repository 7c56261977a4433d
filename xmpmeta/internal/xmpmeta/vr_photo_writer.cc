// VR photo writer: declares the record namespaces on the rdf:Description
// element of each XMP section and lets the records write themselves.
#include "xmpmeta/vr_photo_writer.h"

#include <libxml/tree.h>

#include <exception>
#include <string>
#include <unordered_map>

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/xml/checked_tree_internal.h"
#include "xmpmeta/xml/serializer_impl.h"
#include "xmpmeta/xml/utils.h"

namespace xmpmeta {
namespace {

// Namespace objects made for one section. They belong to this object until
// a serializer has declared them on the section's element; from then on the
// document owns them.
class SectionNamespaces {
 public:
  SectionNamespaces() = default;
  SectionNamespaces(const SectionNamespaces&) = delete;
  SectionNamespaces& operator=(const SectionNamespaces&) = delete;
  ~SectionNamespaces() {
    if (adopted_) return;
    for (auto& entry : namespaces_) xmlFreeNs(entry.second);
  }

  // One free-standing namespace per prefix not present yet whose URI is
  // not empty. False when libxml2 could not make one.
  bool AddFrom(const std::unordered_map<std::string, std::string>& prefix_to_href) {
    for (const auto& entry : prefix_to_href) {
      if (namespaces_.count(entry.first) > 0 || entry.second.empty()) continue;
      xmlNsPtr ns = xml::NewNamespace(nullptr, entry.second.c_str(), entry.first.c_str());
      if (ns == nullptr) {
        XMP_LOG(ERROR) << "Could not make the namespace " << entry.first;
        return false;
      }
      try {
        namespaces_.emplace(entry.first, ns);
      } catch (...) {
        xmlFreeNs(ns);
        throw;
      }
    }
    return true;
  }

  // A serializer on the first rdf:Description of `doc` with the namespaces
  // declared there, or null (the serializer or the search logged why).
  std::unique_ptr<xml::SerializerImpl> SerializerFor(xmlDocPtr doc) {
    xmlNodePtr description = xml::GetFirstDescriptionElement(doc);
    if (description == nullptr) return nullptr;
    std::unique_ptr<xml::SerializerImpl> serializer =
        xml::SerializerImpl::FromDataAndSerializeNamespaces(namespaces_, description);
    if (serializer != nullptr) adopted_ = true;
    return serializer;
  }

 private:
  std::unordered_map<std::string, xmlNsPtr> namespaces_;
  bool adopted_ = false;
};

// WriteVrPhotoMetaToXmp without the exception boundary.
bool WriteRecords(const GImage& gimage, const GPano& gpano, const GAudio* gaudio,
                  XmpData* xmp_data) {
  std::unordered_map<std::string, std::string> prefix_to_href;
  gimage.GetNamespaces(&prefix_to_href);
  if (gaudio != nullptr) gaudio->GetNamespaces(&prefix_to_href);
  SectionNamespaces extended_namespaces;
  if (!extended_namespaces.AddFrom(prefix_to_href)) return false;

  gpano.GetNamespaces(&prefix_to_href);
  SectionNamespaces standard_namespaces;
  if (!standard_namespaces.AddFrom(prefix_to_href)) return false;

  std::unique_ptr<xml::SerializerImpl> standard_serializer =
      standard_namespaces.SerializerFor(xmp_data->StandardSection());
  if (standard_serializer == nullptr) return false;
  if (!gpano.Serialize(standard_serializer.get())) {
    XMP_LOG(ERROR) << "Could not serialize GPano to XmpData";
    return false;
  }

  std::unique_ptr<xml::SerializerImpl> extended_serializer =
      extended_namespaces.SerializerFor(xmp_data->ExtendedSection());
  if (extended_serializer == nullptr) return false;
  if (!gimage.Serialize(standard_serializer.get(), extended_serializer.get())) {
    XMP_LOG(ERROR) << "Could not serialize GImage to XmpData";
    return false;
  }
  if (gaudio != nullptr &&
      !gaudio->Serialize(standard_serializer.get(), extended_serializer.get())) {
    XMP_LOG(ERROR) << "Could not serialize GAudio to XmpData";
    return false;
  }
  return true;
}

}  // namespace

bool WriteVrPhotoMetaToXmp(const GImage& gimage, const GPano& gpano, const GAudio* gaudio,
                           XmpData* xmp_data) {
  XMP_CHECK_NOTNULL(xmp_data);
  if (xmp_data->StandardSection() == nullptr || xmp_data->ExtendedSection() == nullptr) {
    XMP_LOG(ERROR) << "A VR photo needs both a standard and an extended XMP section";
    return false;
  }

  try {
    return WriteRecords(gimage, gpano, gaudio, xmp_data);
  } catch (const std::exception& e) {
    XMP_LOG(ERROR) << "Could not write the VR photo records: " << e.what();
  } catch (...) {
    XMP_LOG(ERROR) << "Could not write the VR photo records";
  }
  return false;
}

}  // namespace xmpmeta
