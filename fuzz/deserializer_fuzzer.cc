// Parses arbitrary bytes as an XMP packet and runs every read of the
// RDF/XML deserializer over its first rdf:Description and over the lists
// under it, then writes into the parsed document through the serializer
// and dumps it. Nothing may crash, hang, leak or read out of bounds.
//
// The parse mirrors how packets from files are read: no network, no entity
// substitution, no DTD loading. Documents that carry a DTD only get the node
// searches: the packet reader refuses them before any property is read, and
// reading entity-bearing text back is quadratic by libxml2's design.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmpmeta/xml/const.h"
#include "xmpmeta/xml/deserializer_impl.h"
#include "xmpmeta/xml/search.h"
#include "xmpmeta/xml/serializer_impl.h"
#include "xmpmeta/xml/utils.h"

namespace {

using xmpmeta::xml::Deserializer;
using xmpmeta::xml::DeserializerImpl;

constexpr size_t kMaxInputSize = 64 * 1024;
constexpr size_t kMaxNames = 16;
constexpr int kMaxItems = 4;

void IgnoreXmlError(void*, const char*, ...) {}

bool Initialize() {
  // Quiet: the log lines of expected failures would dominate the run time.
  setenv("NELU_LOG_LEVEL", "F", 0);
  xmlSetGenericErrorFunc(nullptr, IgnoreXmlError);
  return true;
}

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

std::string Text(const xmlChar* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

std::string PrefixOf(const xmlNsPtr ns) { return ns == nullptr ? std::string() : Text(ns->prefix); }

// (prefix, name) pairs to read: the element's attributes and the elements
// under it (breadth-first, bounded), plus the names the records use.
std::vector<std::pair<std::string, std::string>> CollectNames(const xmlNodePtr node) {
  std::vector<std::pair<std::string, std::string>> names = {
      {"", "Description"}, {"GPano", "ProjectionType"},
      {"GImage", "Data"},  {"xmpNote", "HasExtendedXMP"},
      {"", "Seq"},         {"", "li"}};
  if (node == nullptr) return names;
  for (xmlAttrPtr a = node->properties; a != nullptr && names.size() < kMaxNames; a = a->next) {
    names.emplace_back(PrefixOf(a->ns), Text(a->name));
  }
  std::vector<xmlNodePtr> queue = {node};
  for (size_t i = 0; i < queue.size() && names.size() < kMaxNames; ++i) {
    for (xmlNodePtr c = queue[i]->children; c != nullptr && names.size() < kMaxNames; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      names.emplace_back(PrefixOf(c->ns), Text(c->name));
      names.emplace_back("", Text(c->name));
      queue.push_back(c);
    }
  }
  return names;
}

// Every single-property read of `reader` for one name.
void ReadProperty(const Deserializer& reader, const std::string& prefix, const std::string& name) {
  std::string s;
  bool b = false;
  int i = 0;
  int64_t l = 0;
  double d = 0;
  reader.ParseString(prefix, name, &s);
  reader.ParseBase64(prefix, name, &s);
  reader.ParseBoolean(prefix, name, &b);
  reader.ParseInt(prefix, name, &i);
  reader.ParseLong(prefix, name, &l);
  reader.ParseDouble(prefix, name, &d);
}

void ReadEverything(const Deserializer& reader,
                    const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& name : names) {
    ReadProperty(reader, name.first, name.second);
    std::vector<int> ints;
    std::vector<double> doubles;
    reader.ParseIntArray(name.first, name.second, &ints);
    reader.ParseDoubleArray(name.first, name.second, &doubles);
    std::unique_ptr<Deserializer> child = reader.CreateDeserializer(name.first, name.second);
    if (child != nullptr) ReadProperty(*child, "", names.back().second);
    for (int index = -1; index < kMaxItems; ++index) {
      std::unique_ptr<Deserializer> item =
          reader.CreateDeserializerFromListElementAt(name.first, name.second, index);
      if (item == nullptr) continue;
      ReadProperty(*item, "", name.second);
      ReadProperty(*item, name.first, "Id");
    }
  }
}

void UseUtilities(const xmlDocPtr doc) {
  xmlNodePtr seq = xmpmeta::xml::GetFirstSeqElement(doc);
  for (int index = -1; index < kMaxItems; ++index) {
    xmlNodePtr li = xmpmeta::xml::GetElementAt(seq, index);
    if (li != nullptr) xmpmeta::xml::GetLiNodeContent(li);
  }
  xmpmeta::xml::GetLiNodeContent(seq);
}

// Declares two fresh namespaces on the element and writes each shape.
void WriteInto(const xmlDocPtr doc, const xmlNodePtr description) {
  std::unordered_map<std::string, xmlNsPtr> namespaces = {
      {"T", xmlNewNs(nullptr, X("urn:fuzz:t"), X("T"))},
      {"rdf", xmlNewNs(nullptr, X(xmpmeta::xml::XmlConst::RdfNodeNs()), X("rdf"))}};
  auto serializer =
      xmpmeta::xml::SerializerImpl::FromDataAndSerializeNamespaces(namespaces, description);
  if (serializer == nullptr) {
    // Not declared: the namespaces are still ours.
    for (auto& entry : namespaces) xmlFreeNs(entry.second);
    return;
  }
  serializer->WriteProperty("T", "P", "v");
  serializer->WriteBoolProperty("", "B", true);
  serializer->WriteIntArray("T", "Ints", {1, -2});
  serializer->WriteDoubleArray("T", "Doubles", {0.5});
  if (auto list = serializer->CreateListSerializer("T", "L")) {
    if (auto item = list->CreateItemSerializer("T", "I")) item->WriteProperty("T", "Id", "0");
  }
  if (auto record = serializer->CreateSerializer("T", "R")) record->WriteProperty("", "x", "y");
  xmpmeta::xml::XmlDocToString(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialized = Initialize();
  (void)initialized;
  if (size > kMaxInputSize) return 0;

  xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size),
                                "fuzz.xml", nullptr, XML_PARSE_NONET);
  if (doc == nullptr) return 0;

  xmlNodePtr description = xmpmeta::xml::GetFirstDescriptionElement(doc);
  xmpmeta::xml::DepthFirstSearch(doc, "rdf", "li");
  xmpmeta::xml::DepthFirstSearch(xmlDocGetRootElement(doc), "Seq");
  if (doc->intSubset == nullptr && doc->extSubset == nullptr) {
    const DeserializerImpl reader(description);
    ReadEverything(reader, CollectNames(description));
    UseUtilities(doc);
    WriteInto(doc, description);
  }
  xmlFreeDoc(doc);
  return 0;
}
