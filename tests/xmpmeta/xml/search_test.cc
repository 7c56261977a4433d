// DepthFirstSearch: document order, prefix by text, messages, deep trees
// and documents with a DTD.
#include "xmpmeta/xml/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_test_util.h"

namespace xmpmeta {
namespace xml {
namespace {

using xml_test::X;

// Turns a search result into text, so that a wrong node shows up by its id in the failure message.
// xmlGetProp returns a copy owned by the caller, which is freed once the std::string holds the
// characters.
std::string IdOf(xmlNodePtr node) {
  if (node == nullptr) return "(null)";
  xmlChar* id = xmlGetProp(node, X("id"));
  std::string text = id == nullptr ? "(no id)" : reinterpret_cast<char*>(id);
  xmlFree(id);
  return text;
}

// The prefixes a and b and the default namespace all stand for urn:a, so only the prefix text can
// tell these elements apart. The ids spell the position in the tree.
constexpr char kTree[] = R"(<a:n id="root" xmlns:a="urn:a" xmlns:b="urn:a">
  <a:x id="1"><b:n id="1.1"/><a:n id="1.2"/></a:x>
  <b:n id="2"/>
  <n id="3" xmlns="urn:a"/>
</a:n>)";

TEST(DepthFirstSearch, PreOrderFromTheStartNodeWithPrefixByText) {
  xml_test::DocPtr doc = xml_test::Parse(kTree);
  ASSERT_NE(doc, nullptr);
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  // A second start node below the root: from here the first n of any prefix is 1.1, whereas from
  // the root it is the root itself.
  xmlNodePtr x = DepthFirstSearch(root, "x");
  ASSERT_NE(x, nullptr);
  struct Case {
    xmlNodePtr start;
    const char* prefix;
    const char* name;
    const char* id;
  } cases[] = {
      {root, "", "n", "root"},  // the start node itself
      {root, "a", "n", "root"},
      {root, "b", "n", "1.1"},  // same URI, other prefix text
      {x, "", "n", "1.1"},
      {x, "a", "n", "1.2"},
      {x, "b", "x", "(null)"},
      {root, "c", "n", "(null)"},
      {root, "", "x", "1"},
      {root, "", "text", "(null)"},  // text nodes are not candidates
      {root, "", "comment", "(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + ":" + c.name);
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(IdOf(DepthFirstSearch(c.start, c.prefix, c.name)), c.id);
    EXPECT_TRUE(capture.Stop().empty());  // a miss is silent
  }
  // The default namespace has no prefix text: only an empty prefix finds it.
  xmlNodePtr three = xmlLastElementChild(root);
  // Confirms that the whitespace after the last element was skipped and the start node is the
  // intended one.
  ASSERT_EQ(IdOf(three), "3");
  EXPECT_EQ(DepthFirstSearch(three, "a", "n"), nullptr);
  EXPECT_EQ(DepthFirstSearch(three, "", "n"), three);
}

TEST(DepthFirstSearch, DocumentSearchAndMessages) {
  // The comment and the processing instruction come before the root, so the first child of the
  // document is not the root element.
  xml_test::DocPtr doc = xml_test::Parse(std::string("<!-- c --><?pi x?>") + kTree);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(IdOf(DepthFirstSearch(doc.get(), "b", "n")), "1.1");
  EXPECT_EQ(IdOf(DepthFirstSearch(doc.get(), "x")), "1");

  // A document that has no root element yet; it has to give the same error as a null document.
  xml_test::DocPtr empty(xmlNewDoc(X("1.0")));
  struct Case {
    xmlDocPtr doc;
    const char* prefix;
    const char* message;
    int priority;
  } cases[] = {
      {doc.get(), "b", "No node matching b:missing was found", ANDROID_LOG_WARN},
      {doc.get(), "", "No node matching :missing was found", ANDROID_LOG_WARN},
      {empty.get(), "", "XML doc was null or has no XML nodes", ANDROID_LOG_ERROR},
      {nullptr, "", "XML doc was null or has no XML nodes", ANDROID_LOG_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    android_host::ScopedLogCapture capture;
    EXPECT_EQ(DepthFirstSearch(c.doc, c.prefix, "missing"), nullptr);
    const auto lines = xml_test::XmpLines(capture.Stop());
    // Fatal, because the lines below read lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, c.priority);
    EXPECT_EQ(lines[0].file, "search.cc");
    EXPECT_EQ(lines[0].message, c.message);
  }

  android_host::ScopedLogCapture capture;
  // The cast picks the overload for nodes, since a bare nullptr fits the document overload as
  // well. The two overloads log different messages for null.
  EXPECT_EQ(DepthFirstSearch(static_cast<xmlNodePtr>(nullptr), "n"), nullptr);
  EXPECT_EQ(xml_test::Messages(capture.Stop()), std::vector<std::string>{"XML node was null"});
}

// Far deeper than any call stack would allow with recursion.
TEST(DepthFirstSearch, DeepAndWideTreesAreSearchedIteratively) {
  // Built through the tree API because the libxml2 parser limits nesting depth by default.
  xml_test::DocPtr doc(xmlNewDoc(X("1.0")));
  xmlNodePtr node = xmlNewNode(nullptr, X("level"));
  xmlDocSetRootElement(doc.get(), node);
  for (int i = 0; i < 200000; ++i) {
    xmlNodePtr child = xmlNewNode(nullptr, X("level"));
    xmlAddChild(node, child);
    // Adds 200 side leaves, at i = 0, 1000, 2000 and so on. Each one follows its sibling "level",
    // so document order goes down the whole chain first.
    if (i % 1000 == 0) xmlAddChild(node, xmlNewNode(nullptr, X("side")));
    node = child;
  }
  // After the loop node is the deepest level, which the parent check below relies on.
  xmlAddChild(node, xmlNewNode(nullptr, X("bottom")));
  xmlNodePtr found = DepthFirstSearch(doc.get(), "bottom");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->parent, node);

  xmlNodePtr wide = xmlNewNode(nullptr, X("wide"));
  xmlAddChild(xmlDocGetRootElement(doc.get()), wide);
  // The opposite shape: the target is the last of 100001 siblings, so the search has to step
  // sideways that many times.
  for (int i = 0; i < 100000; ++i) xmlAddChild(wide, xmlNewNode(nullptr, X("item")));
  xmlAddChild(wide, xmlNewNode(nullptr, X("last")));
  EXPECT_NE(DepthFirstSearch(wide, "last"), nullptr);
}

// Declarations in a DTD and the content behind entity references are not
// part of the tree: a declaration named like the target is never returned.
TEST(DepthFirstSearch, DtdDeclarationsAndEntityContentAreNotWalked) {
  // The name Description is used for an element declaration, an attribute list and an entity as
  // well as for the real element, and the declarations all come earlier in the document.
  xml_test::DocPtr doc = xml_test::Parse(R"(<!DOCTYPE Description [
  <!ELEMENT Description ANY>
  <!ATTLIST Description about CDATA #IMPLIED>
  <!ENTITY Description "<Seq id='in-entity'/>">
]>
<r><x>&Description;</x><Description id="element"/></r>)");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(IdOf(DepthFirstSearch(doc.get(), "Description")), "element");
  // Seq occurs only in the replacement text of the entity, so a hit would mean that the search
  // followed the reference out of the tree.
  EXPECT_EQ(DepthFirstSearch(xmlDocGetRootElement(doc.get()), "Seq"), nullptr);
}

}  // namespace
}  // namespace xml
}  // namespace xmpmeta
