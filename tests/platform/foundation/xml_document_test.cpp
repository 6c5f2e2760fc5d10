/*
 * Tests the xml wrapper: parsing into a Document whose Node handles walk children, text and
 * attributes, answer xpath queries and compare equal. Malformed input fails with an Error in
 * kXmlErrorDomain, and entity declarations are refused. A document built in code serializes to
 * text that parses back to the same content.
 */
#include "platform/foundation/xml_document.h"

#include <gtest/gtest.h>

namespace platform::xml {
namespace {

TEST(XmlDocumentTest, WalksElementsTextAndAttributes) {
  Error error;
  // mergeCdata joins the CDATA section into Head's text as "ab<c>", and noBlanks drops
  // whitespace-only text, leaving Head, the comment and body as root's three children.
  auto doc = Document::parse(
      "<?xml version=\"1.0\"?><root><Head id=\"x\">a<b>b</b><![CDATA[<c>]]></Head>\n  <!-- note -->\n"
      "<body>text &amp; more</body></root>",
      {.noBlanks = true, .mergeCdata = true}, &error);
  ASSERT_TRUE(doc) << error.localizedDescription();
  Node root = doc->root();
  EXPECT_EQ(root.name(), "root");
  std::vector<Node> elements = root.elementChildren();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].name(), "Head");
  EXPECT_EQ(elements[0].textContent(), "ab<c>");
  EXPECT_EQ(elements[0].attribute("id"), "x");
  EXPECT_FALSE(elements[0].attribute("missing"));
  // The comment stays a child node; blank text between elements is dropped.
  ASSERT_EQ(root.children().size(), 3u);
  EXPECT_EQ(root.children()[1].kind(), Node::Kind::Comment);

  // firstChild matches names exactly, firstChildIgnoringCase does not.
  EXPECT_FALSE(root.firstChild("head"));
  EXPECT_EQ(root.firstChildIgnoringCase("head"), elements[0]);
  EXPECT_EQ(root.firstChild("body").textContent(), "text & more");
  ASSERT_EQ(root.xpath("Head/b").size(), 1u);
  EXPECT_EQ(root.xpath("Head/b")[0].textContent(), "b");
  // An invalid expression answers empty instead of failing.
  EXPECT_TRUE(root.xpath("((").empty());
}

TEST(XmlDocumentTest, BadInputGivesAnError) {
  // Covers empty text, unclosed and mismatched tags, two root elements and invalid bytes.
  for (std::string_view input : {"", "<a>", "<a></b>", "not xml", "<a/><b/>", "\xff\xfe<a/>"}) {
    Error error;
    EXPECT_FALSE(Document::parse(input, {}, &error)) << input;
    EXPECT_EQ(error.domain, kXmlErrorDomain) << input;
  }
}

TEST(XmlDocumentTest, RefusesEntitiesAndExternalReferences) {
  Error error;
  // A declared entity is refused with its own code instead of being expanded.
  EXPECT_FALSE(Document::parse("<!DOCTYPE a [<!ENTITY e \"xxxxxxxx\">]><a>&e;&e;</a>", {}, &error));
  EXPECT_EQ(error.code, kXmlEntityRefusedCode);
  // An external DTD or entity is never fetched.
  auto doc = Document::parse("<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a>1</a>");
  // Parsing succeeds without the external DTD.
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().textContent(), "1");
}

TEST(XmlDocumentTest, WritesADocumentThatReadsBack) {
  Document doc = Document::create("reply");
  Node header = doc.root().appendElement("header");
  header.appendElement("errMsg", "a<b & 中文");
  header.setAttribute("id", "h\"1");
  // A name with a space is refused, and a falsy node is returned.
  EXPECT_FALSE(doc.root().appendElement("bad name"));
  // Quotes, ampersands, angle brackets and non-ASCII text are escaped on writing and come back
  // unchanged.
  auto back = Document::parse(doc.toString(true), {.noBlanks = true});
  ASSERT_TRUE(back);
  Node h = back->root().firstChild("header");
  EXPECT_EQ(h.attribute("id"), "h\"1");
  EXPECT_EQ(h.firstChild("errMsg").textContent(), "a<b & 中文");
}

}  // namespace
}  // namespace platform::xml
