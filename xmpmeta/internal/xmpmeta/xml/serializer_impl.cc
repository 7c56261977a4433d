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
// Elements appended before a failure stay in the document. Every libxml2
// result is checked: a write that ran out of memory is a failure, never an
// element or an attribute without its value. No exception leaves a method.
#include "xmpmeta/xml/serializer_impl.h"

#include <exception>
#include <vector>

#include "xmpmeta/exception_text_internal.h"
#include "xmpmeta/external/miniglog/glog/logging.h"
#include "xmpmeta/external/strings/numbers.h"
#include "xmpmeta/xml/checked_tree_internal.h"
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

// The preamble of the writers that add an rdf:Seq or rdf:li: the "rdf"
// namespace into *rdf_ns and that of `prefix` into *ns (as LookUpNamespace).
// False, logged as an error (`no_rdf` when "rdf" is missing), otherwise.
bool LookUpRdfAndNamespace(const std::unordered_map<std::string, xmlNsPtr>& namespaces,
                           const std::string& prefix, const char* no_rdf, xmlNsPtr* rdf_ns,
                           xmlNsPtr* ns) {
  *rdf_ns = RdfNamespace(namespaces);
  if (*rdf_ns == nullptr) {
    XMP_LOG(ERROR) << no_rdf;
    return false;
  }
  if (!LookUpNamespace(namespaces, prefix, ns)) {
    XMP_LOG(ERROR) << "No namespace found for " << prefix;
    return false;
  }
  return true;
}

// The definition of `prefix` with a URI among those the serializer writes
// on `node`: its namespace list from its own namespace on (where
// SerializeNamespaces links) and its own definitions; null when none.
xmlNsPtr DeclarationOn(xmlNodePtr node, const xmlChar* prefix) {
  for (xmlNsPtr head : {node->ns, node->nsDef}) {
    for (xmlNsPtr ns = head; ns != nullptr; ns = ns->next) {
      if (ns->href != nullptr && ns->prefix != nullptr && xmlStrEqual(ns->prefix, prefix)) {
        return ns;
      }
    }
  }
  return nullptr;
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
  xmlNsPtr rdf_ns = nullptr;
  xmlNsPtr ns = nullptr;
  if (!LookUpRdfAndNamespace(namespaces, prefix, "No RDF prefix found", &rdf_ns, &ns)) {
    return false;
  }
  if (array_name.empty()) {
    XMP_LOG(ERROR) << "Parent name cannot be empty";
    return false;
  }

  xmlNodePtr array_node = AppendNewElement(node, ns, array_name.c_str());
  xmlNodePtr seq_node =
      array_node == nullptr ? nullptr : AppendNewElement(array_node, rdf_ns, XmlConst::RdfSeq());
  if (seq_node == nullptr) {
    XMP_LOG(ERROR) << "Could not add the element " << array_name;
    return false;
  }
  for (const T& value : values) {
    xmlNodePtr li_node = AppendNewElement(seq_node, rdf_ns, XmlConst::RdfLi());
    const std::string text = to_text(value);
    if (li_node != nullptr) xmlNodeSetContent(li_node, ToXmlChar(text));
    if (li_node == nullptr || !HasStoredText(li_node)) {
      XMP_LOG(ERROR) << "Could not add the value " << text << " to " << array_name;
      return false;
    }
  }
  return true;
}

// Logs the exception being handled, for the method `what`.
void LogException(const char* what) { XMP_LOG(ERROR) << what << ": " << CurrentExceptionText(); }

// SerializeNamespaces without the exception boundary.
bool DeclareNamespaces(xmlNodePtr node, std::unordered_map<std::string, xmlNsPtr>* namespaces) {
  if (namespaces->empty()) return true;
  if (node->ns == nullptr) return false;

  // Decide everything before changing anything.
  std::vector<std::pair<std::unordered_map<std::string, xmlNsPtr>::iterator, xmlNsPtr>> reused;
  std::vector<xmlNsPtr> to_link;
  for (auto it = namespaces->begin(); it != namespaces->end(); ++it) {
    const auto& entry = *it;
    xmlNsPtr ns = entry.second;
    // A null entry has nothing to declare; a linked one is declared already.
    if (ns == nullptr || IsInList(node->ns, ns)) continue;
    XMP_CHECK(entry.second->href != nullptr) << "Namespace href cannot be null";
    xmlNsPtr declared = ns->prefix == nullptr ? nullptr : DeclarationOn(node, ns->prefix);
    if (declared != nullptr && xmlStrEqual(declared->href, ns->href)) {
      reused.emplace_back(it, declared);
      continue;
    }
    if (declared != nullptr) {
      XMP_LOG(ERROR) << "Prefix " << ns->prefix << " is declared for another namespace";
      return false;
    }
    to_link.push_back(ns);
  }

  for (auto& entry : reused) {
    // The map's namespace is linked without its URI: libxml2 writes no
    // declaration for it, its prefix resolves to the existing declaration
    // (same URI), and the document owns it like the others.
    xmlNsPtr unwritten = entry.first->second;
    xmlFree(const_cast<xmlChar*>(unwritten->href));
    unwritten->href = nullptr;
    to_link.push_back(unwritten);
    entry.first->second = entry.second;
  }
  xmlNsPtr previous = node->ns;
  xmlNsPtr const rest = previous->next;
  for (xmlNsPtr ns : to_link) {
    // Keep the list whole after every step: ... previous, ns, rest.
    previous->next = ns;
    ns->next = rest;
    previous = ns;
  }
  return true;
}

// A serializer on `node` with a copy of `namespaces`; null (logged) when
// memory runs out.
std::unique_ptr<Serializer> NewSerializer(
    const std::unordered_map<std::string, xmlNsPtr>& namespaces, xmlNodePtr node,
    const char* what) {
  try {
    return std::unique_ptr<Serializer>(new SerializerImpl(namespaces, node));
  } catch (...) {
    LogException(what);
    return nullptr;
  }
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
// by an earlier call) is not linked again. A prefix that the node already
// declares for the same URI (through an earlier serializer, or in a
// document read from a file) is not declared again: the serializer uses
// that declaration, and the map's namespace is linked without its URI
// (never written, like the node's own "rdf"). A prefix the node declares
// for another URI cannot be declared there: false, with nothing changed.
// (Declarations on ancestors are left alone: one on the node overrides
// them.) Once linked, the namespaces belong to the document; each
// must otherwise be free-standing beforehand.
bool SerializerImpl::SerializeNamespaces() {
  try {
    return DeclareNamespaces(node_, &namespaces_);
  } catch (...) {
    LogException("SerializeNamespaces");
    return false;
  }
}

std::unique_ptr<SerializerImpl> SerializerImpl::FromDataAndSerializeNamespaces(
    const std::unordered_map<std::string, xmlNsPtr>& namespaces, xmlNodePtr node) {
  // The node usually comes from a search of a document that may have been
  // read from a file; a missing element is a failure, not a broken contract.
  if (node == nullptr || node->name == nullptr) {
    XMP_LOG(ERROR) << "Node cannot be null";
    return nullptr;
  }
  try {
    std::unique_ptr<SerializerImpl> serializer(new SerializerImpl(namespaces, node));
    if (!serializer->SerializeNamespaces()) {
      XMP_LOG(ERROR) << "Could not serialize namespaces";
      return nullptr;
    }
    return serializer;
  } catch (...) {
    LogException("FromDataAndSerializeNamespaces");
    return nullptr;
  }
}

std::unique_ptr<Serializer> SerializerImpl::CreateItemSerializer(
    const std::string& prefix, const std::string& item_name) const {
  xmlNsPtr rdf_ns = nullptr;
  xmlNsPtr ns = nullptr;
  if (!LookUpRdfAndNamespace(namespaces_, prefix, "No RDF prefix namespace found", &rdf_ns, &ns)) {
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

  xmlNodePtr li_node = AppendNewElement(node_, rdf_ns, XmlConst::RdfLi());
  xmlNodePtr item_node =
      li_node == nullptr ? nullptr : AppendNewElement(li_node, ns, item_name.c_str());
  if (item_node == nullptr) {
    XMP_LOG(ERROR) << "Could not add the item " << item_name;
    return nullptr;
  }
  return NewSerializer(namespaces_, item_node, "CreateItemSerializer");
}

std::unique_ptr<Serializer> SerializerImpl::CreateListSerializer(
    const std::string& prefix, const std::string& list_name) const {
  xmlNsPtr rdf_ns = nullptr;
  xmlNsPtr ns = nullptr;
  if (!LookUpRdfAndNamespace(namespaces_, prefix, "No RDF prefix namespace found", &rdf_ns, &ns)) {
    return nullptr;
  }
  // An element without a name cannot be written as XML.
  if (list_name.empty()) {
    XMP_LOG(ERROR) << "List name is empty";
    return nullptr;
  }

  xmlNodePtr list_node = AppendNewElement(node_, ns, list_name.c_str());
  xmlNodePtr seq_node =
      list_node == nullptr ? nullptr : AppendNewElement(list_node, rdf_ns, XmlConst::RdfSeq());
  if (seq_node == nullptr) {
    XMP_LOG(ERROR) << "Could not add the list " << list_name;
    return nullptr;
  }
  return NewSerializer(namespaces_, seq_node, "CreateListSerializer");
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

  xmlNodePtr new_node = AppendNewElement(node_, ns, node_name.c_str());
  if (new_node == nullptr) {
    XMP_LOG(ERROR) << "Could not add the element " << node_name;
    return nullptr;
  }
  return NewSerializer(namespaces_, new_node, "CreateSerializer");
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
  if (!SetAttribute(node_, ns, name.c_str(), value.c_str())) {
    XMP_LOG(ERROR) << "Could not write the property " << name << " (" << value.size() << " bytes)";
    return false;
  }
  return true;
}

bool SerializerImpl::WriteIntArray(const std::string& prefix, const std::string& array_name,
                                   const std::vector<int>& values) const {
  try {
    return WriteArray(node_, namespaces_, prefix, array_name, values,
                      [](int value) { return std::to_string(value); });
  } catch (...) {
    LogException("WriteIntArray");
    return false;
  }
}

bool SerializerImpl::WriteDoubleArray(const std::string& prefix, const std::string& array_name,
                                      const std::vector<double>& values) const {
  // Written with float precision: the shortest of 6 or 8 significant digits
  // that reads back to the same float.
  try {
    return WriteArray(node_, namespaces_, prefix, array_name, values,
                      [](double value) { return SimpleFtoa(static_cast<float>(value)); });
  } catch (...) {
    LogException("WriteDoubleArray");
    return false;
  }
}

}  // namespace xml
}  // namespace xmpmeta
