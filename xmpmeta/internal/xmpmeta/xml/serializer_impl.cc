// SerializerImpl: writes RDF/XML properties, records, lists and number
// sequences into a libxml2 document through one element per serializer.
//
// Shapes written on the serializer's element E:
//   property:    <E prefix:Name="value"/>
//   record:      <E><prefix:NodeName .../></E>
//   list:        <E><prefix:ListName><rdf:Seq>
//                  <rdf:li><itemPrefix:ItemName .../></rdf:li> ...
//                </rdf:Seq></prefix:ListName></E>
//   int/double:  <E><prefix:ArrayName><rdf:Seq>
//                  <rdf:li>1</rdf:li> ...
//                </rdf:Seq></prefix:ArrayName></E>
// Elements appended before a failure stay in the document.
#include "xmpmeta/xml/serializer_impl.h"

#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/external/strings/numbers.h"
#include "xmpmeta/xml/const.h"

namespace xmpmeta {
namespace xml {
namespace {

const xmlChar* ToXmlChar(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

const xmlChar* ToXmlChar(const std::string& text) { return ToXmlChar(text.c_str()); }

// True when the element's local name is "Seq" (its namespace is not looked at).
bool IsSeqNode(const xmlNodePtr node) {
  return node->name != nullptr && xmlStrcmp(node->name, ToXmlChar(XmlConst::RdfSeq())) == 0;
}

// True when `ns` is `head` or follows it in its chain of definitions.
bool IsInList(const xmlNsPtr head, const xmlNsPtr ns) {
  for (xmlNsPtr current = head; current != nullptr; current = current->next) {
    if (current == ns) return true;
  }
  return false;
}

// The "rdf" namespace of the map, or null when absent or null.
xmlNsPtr RdfNamespace(const std::unordered_map<std::string, xmlNsPtr>& namespaces) {
  const auto it = namespaces.find(XmlConst::RdfPrefix());
  return it == namespaces.end() ? nullptr : it->second;
}

// Finds the namespace for `prefix`. An empty prefix gives true and a null
// namespace (no namespace); an unknown prefix gives false.
bool LookUpNamespace(const std::unordered_map<std::string, xmlNsPtr>& namespaces,
                     const std::string& prefix, xmlNsPtr* ns) {
  *ns = nullptr;
  if (prefix.empty()) return true;
  const auto it = namespaces.find(prefix);
  if (it == namespaces.end()) return false;
  *ns = it->second;
  return true;
}

// Appends <prefix:array_name><rdf:Seq><rdf:li>text</rdf:li>...</rdf:Seq>
// to `node` after the checks shared by the array writers.
template <typename T, typename ToText>
bool WriteArray(const xmlNodePtr node, const std::unordered_map<std::string, xmlNsPtr>& namespaces,
                const std::string& prefix, const std::string& array_name,
                const std::vector<T>& values, ToText to_text) {
  if (IsSeqNode(node)) {
    XMP_LOG(ERROR) << "Cannot write a property on an rdf:Seq node";
    return false;
  }
  if (values.empty()) {
    XMP_LOG(WARNING) << "No values to write";
    return false;
  }
  xmlNsPtr rdf_ns = RdfNamespace(namespaces);
  if (rdf_ns == nullptr) {
    XMP_LOG(ERROR) << "No RDF prefix found";
    return false;
  }
  xmlNsPtr ns = nullptr;
  if (!LookUpNamespace(namespaces, prefix, &ns)) {
    XMP_LOG(ERROR) << "No namespace found for " << prefix;
    return false;
  }
  if (array_name.empty()) {
    XMP_LOG(ERROR) << "Parent name cannot be empty";
    return false;
  }

  xmlNodePtr array_node = xmlNewNode(ns, ToXmlChar(array_name));
  xmlAddChild(node, array_node);
  xmlNodePtr seq_node = xmlNewNode(nullptr, ToXmlChar(XmlConst::RdfSeq()));
  xmlSetNs(seq_node, rdf_ns);
  xmlAddChild(array_node, seq_node);
  for (const T& value : values) {
    xmlNodePtr li_node = xmlNewNode(nullptr, ToXmlChar(XmlConst::RdfLi()));
    xmlSetNs(li_node, rdf_ns);
    xmlAddChild(seq_node, li_node);
    xmlNodeSetContent(li_node, ToXmlChar(to_text(value)));
  }
  return true;
}

}  // namespace

SerializerImpl::SerializerImpl(const std::unordered_map<std::string, xmlNsPtr>& namespaces,
                               xmlNodePtr node)
    : node_(node), namespaces_(namespaces) {
  XMP_CHECK(node_ != nullptr) << "Node cannot be null";
  XMP_CHECK(node_->name != nullptr) << "Name in the XML node cannot be null";
}

// The map's namespaces are spliced into the namespace list right after the
// node's own namespace, in map order, so that the document writes each one
// as an xmlns:prefix declaration (the node's own URI-less "rdf" definition
// is not written). Definitions that followed the node's own namespace stay
// behind the inserted ones, and a namespace already in the list (declared
// by an earlier call) is not linked again. Once linked, the namespaces
// belong to the document; each must otherwise be free-standing beforehand.
bool SerializerImpl::SerializeNamespaces() {
  if (namespaces_.empty()) return true;
  if (node_->ns == nullptr) return false;

  xmlNsPtr previous = node_->ns;
  xmlNsPtr const rest = previous->next;
  for (const auto& entry : namespaces_) {
    // A null entry has nothing to declare; a linked one is declared already.
    if (entry.second == nullptr || IsInList(node_->ns, entry.second)) continue;
    XMP_CHECK(entry.second->href != nullptr) << "Namespace href cannot be null";
    // Keep the list whole after every step: ... previous, entry, rest.
    previous->next = entry.second;
    entry.second->next = rest;
    previous = entry.second;
  }
  return true;
}

std::unique_ptr<SerializerImpl> SerializerImpl::FromDataAndSerializeNamespaces(
    const std::unordered_map<std::string, xmlNsPtr>& namespaces, xmlNodePtr node) {
  // The node usually comes from a search of a document that may have been
  // read from a file; a missing element is a failure, not a broken contract.
  if (node == nullptr || node->name == nullptr) {
    XMP_LOG(ERROR) << "Node cannot be null";
    return nullptr;
  }
  std::unique_ptr<SerializerImpl> serializer(new SerializerImpl(namespaces, node));
  if (!serializer->SerializeNamespaces()) {
    XMP_LOG(ERROR) << "Could not serialize namespaces";
    return nullptr;
  }
  return serializer;
}

std::unique_ptr<Serializer> SerializerImpl::CreateItemSerializer(
    const std::string& prefix, const std::string& item_name) const {
  xmlNsPtr rdf_ns = RdfNamespace(namespaces_);
  if (rdf_ns == nullptr) {
    XMP_LOG(ERROR) << "No RDF prefix namespace found";
    return nullptr;
  }
  xmlNsPtr ns = nullptr;
  if (!LookUpNamespace(namespaces_, prefix, &ns)) {
    XMP_LOG(ERROR) << "No namespace found for " << prefix;
    return nullptr;
  }
  if (!IsSeqNode(node_)) {
    XMP_LOG(ERROR) << "No rdf:Seq node for serializing this item";
    return nullptr;
  }
  // An element without a name cannot be written as XML.
  if (item_name.empty()) {
    XMP_LOG(ERROR) << "Item name is empty";
    return nullptr;
  }

  xmlNodePtr li_node = xmlNewNode(nullptr, ToXmlChar(XmlConst::RdfLi()));
  xmlSetNs(li_node, rdf_ns);
  xmlNodePtr item_node = xmlNewNode(ns, ToXmlChar(item_name));
  xmlAddChild(node_, li_node);
  xmlAddChild(li_node, item_node);
  return std::unique_ptr<Serializer>(new SerializerImpl(namespaces_, item_node));
}

std::unique_ptr<Serializer> SerializerImpl::CreateListSerializer(
    const std::string& prefix, const std::string& list_name) const {
  xmlNsPtr rdf_ns = RdfNamespace(namespaces_);
  if (rdf_ns == nullptr) {
    XMP_LOG(ERROR) << "No RDF prefix namespace found";
    return nullptr;
  }
  xmlNsPtr ns = nullptr;
  if (!LookUpNamespace(namespaces_, prefix, &ns)) {
    XMP_LOG(ERROR) << "No namespace found for " << prefix;
    return nullptr;
  }
  // An element without a name cannot be written as XML.
  if (list_name.empty()) {
    XMP_LOG(ERROR) << "List name is empty";
    return nullptr;
  }

  xmlNodePtr list_node = xmlNewNode(ns, ToXmlChar(list_name));
  xmlNodePtr seq_node = xmlNewNode(nullptr, ToXmlChar(XmlConst::RdfSeq()));
  xmlSetNs(seq_node, rdf_ns);
  xmlAddChild(list_node, seq_node);
  xmlAddChild(node_, list_node);
  return std::unique_ptr<Serializer>(new SerializerImpl(namespaces_, seq_node));
}

std::unique_ptr<Serializer> SerializerImpl::CreateSerializer(const std::string& node_ns_name,
                                                             const std::string& node_name) const {
  if (node_name.empty()) {
    XMP_LOG(ERROR) << "Node name is empty";
    return nullptr;
  }
  xmlNsPtr ns = nullptr;
  if (!LookUpNamespace(namespaces_, node_ns_name, &ns)) {
    XMP_LOG(ERROR) << "Prefix " << node_ns_name << " not found in prefix list";
    return nullptr;
  }

  xmlNodePtr new_node = xmlNewNode(ns, ToXmlChar(node_name));
  xmlAddChild(node_, new_node);
  return std::unique_ptr<Serializer>(new SerializerImpl(namespaces_, new_node));
}

bool SerializerImpl::WriteBoolProperty(const std::string& prefix, const std::string& name,
                                       bool value) const {
  // Through the virtual slot, so that an override of WriteProperty also
  // writes booleans.
  return WriteProperty(prefix, name, value ? "true" : "false");
}

bool SerializerImpl::WriteProperty(const std::string& prefix, const std::string& name,
                                   const std::string& value) const {
  if (IsSeqNode(node_)) {
    XMP_LOG(ERROR) << "Cannot write a property on an rdf:Seq node";
    return false;
  }
  if (name.empty()) {
    XMP_LOG(ERROR) << "Property name is empty";
    return false;
  }
  xmlNsPtr ns = nullptr;
  if (!LookUpNamespace(namespaces_, prefix, &ns)) {
    XMP_LOG(ERROR) << "No namespace found for prefix " << prefix;
    return false;
  }
  xmlSetNsProp(node_, ns, ToXmlChar(name), ToXmlChar(value));
  return true;
}

bool SerializerImpl::WriteIntArray(const std::string& prefix, const std::string& array_name,
                                   const std::vector<int>& values) const {
  return WriteArray(node_, namespaces_, prefix, array_name, values,
                    [](int value) { return std::to_string(value); });
}

bool SerializerImpl::WriteDoubleArray(const std::string& prefix, const std::string& array_name,
                                      const std::vector<double>& values) const {
  // Written with float precision: the shortest of 6 or 8 significant digits
  // that reads back to the same float.
  return WriteArray(node_, namespaces_, prefix, array_name, values,
                    [](double value) { return SimpleFtoa(static_cast<float>(value)); });
}

}  // namespace xml
}  // namespace xmpmeta
