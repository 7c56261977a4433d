// Builds empty XMP documents.
#include <libxml/tree.h>

#include <memory>

#include "xmpmeta/xml/const.h"
#include "xmpmeta/xmp_const.h"
#include "xmpmeta/xmp_data.h"

namespace xmpmeta {
namespace {

const xmlChar* ToXmlChar(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The empty skeleton: x:xmpmeta > rdf:RDF > rdf:Description rdf:about="".
// The Description element's own namespace ("rdf", no URI) heads its list of
// namespace definitions, so the serializer can append record namespaces.
xmlDocPtr CreateXmpSection() {
  xmlDocPtr xmp_meta = xmlNewDoc(ToXmlChar(xml::XmlConst::Version()));

  xmlNodePtr root_node = xmlNewNode(nullptr, ToXmlChar(XmpConst::NodeName()));
  xmlNsPtr root_ns = xmlNewNs(root_node, ToXmlChar(XmpConst::Namespace()),
                              ToXmlChar(XmpConst::NamespacePrefix()));
  xmlSetNs(root_node, root_ns);
  xmlSetNsProp(root_node, root_ns, ToXmlChar(XmpConst::AdobePropName()),
               ToXmlChar(XmpConst::AdobePropValue()));

  xmlNodePtr rdf_node = xmlNewNode(nullptr, ToXmlChar(xml::XmlConst::RdfNodeName()));
  xmlNsPtr rdf_ns = xmlNewNs(rdf_node, ToXmlChar(xml::XmlConst::RdfNodeNs()),
                             ToXmlChar(xml::XmlConst::RdfPrefix()));
  xmlSetNs(rdf_node, rdf_ns);

  xmlNodePtr description_node = xmlNewNode(nullptr, ToXmlChar(xml::XmlConst::RdfDescription()));
  xmlNsPtr description_ns =
      xmlNewNs(description_node, nullptr, ToXmlChar(xml::XmlConst::RdfPrefix()));
  xmlSetNs(description_node, description_ns);
  xmlSetNsProp(description_node, rdf_ns, ToXmlChar(xml::XmlConst::RdfAbout()), ToXmlChar(""));

  xmlAddChild(rdf_node, description_node);
  xmlAddChild(root_node, rdf_node);
  if (xmp_meta == nullptr) {
    // Allocation failure: nothing can hold the tree; the caller sees null.
    xmlFreeNode(root_node);
    return nullptr;
  }
  xmlDocSetRootElement(xmp_meta, root_node);
  return xmp_meta;
}

}  // namespace

std::unique_ptr<XmpData> CreateXmpData(bool create_extended) {
  std::unique_ptr<XmpData> xmp_data(new XmpData());
  *xmp_data->MutableStandardSection() = CreateXmpSection();
  if (create_extended) {
    *xmp_data->MutableExtendedSection() = CreateXmpSection();
  }
  return xmp_data;
}

}  // namespace xmpmeta
