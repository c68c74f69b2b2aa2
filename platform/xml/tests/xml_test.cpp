/*
 * Tests the XML document model through its public interface only: reading names, attributes, text
 * and children, parse errors with their code, line, column, reason and source line, building and
 * raw serialisation, hostile and malformed inputs, the nesting limit, deep trees built in memory,
 * and copying across documents. Each test builds its documents from literal text or in memory. The
 * two exceptions are the hostile table, which takes its bytes from the test-support helpers, and
 * the missing-file case, which uses a temporary directory.
 */
#include "xml/XmlDocument.h"

#include "testsupport/HostileXml.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

using zs::xml::Document;
using zs::xml::ParseError;

TEST(XmlDocument, ReadsElementsAttributesAndLocalNames)
{
    // The comment and the white space between elements are in the text so that children() can be
    // seen to skip them, leaving only B and D.
    auto doc = Document::loadString(
        "<?xml version=\"1.0\"?>\n<x:Root a=\"1\">\n  <B>uno<C>due</C></B>\n  <!-- c -->\n  <D/>\n</x:Root>");
    ASSERT_TRUE(doc);
    auto root = doc->root();
    EXPECT_EQ(root.name(), "x:Root");
    EXPECT_EQ(root.localName(), "Root");
    EXPECT_EQ(root.attribute("a").value_or(""), "1");
    EXPECT_FALSE(root.attribute("b"));
    auto kids = root.children();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0].name(), "B");
    // text() joins B's own text with its child C's text in document order: "uno" then "due".
    EXPECT_EQ(kids[0].text(), "unodue");
    EXPECT_EQ(kids[1].name(), "D");
    EXPECT_EQ(kids[0].nextSibling(), kids[1]);
    EXPECT_TRUE(root.child("nope").isNull());
    // A null element returned by a failed child() lookup still answers queries, here with an empty
    // text.
    EXPECT_EQ(root.child("nope").text(), "");
}

TEST(XmlDocument, ParseErrorCarriesLineReasonAndSource)
{
    ParseError err;
    auto doc = Document::loadString("<a>\n  <b>\n</a>", &err);
    EXPECT_FALSE(doc);
    EXPECT_NE(err.code, 0);
    EXPECT_EQ(err.line, 3);
    EXPECT_FALSE(err.reason.empty());
    EXPECT_EQ(err.sourceLine, "</a>");
}

TEST(XmlDocument, MissingFileIsAnError)
{
    zs::test::TempDir dir;
    ParseError err;
    EXPECT_FALSE(Document::loadFile(dir / "none.xml", &err));
    EXPECT_EQ(err.code, Document::kFileNotFound);
}

TEST(XmlDocument, BuildsAndSerialisesRaw)
{
    Document doc;
    doc.setDeclaration();
    auto root = doc.createRoot("stat");
    auto m = root.appendChild("modulo");
    m.setAttribute("nome", "a&b");
    // The & in the attribute and the < and > in the text come back escaped, while the non-ASCII
    // letter is written as is; no white space separates the declaration from the root.
    m.setText("è <x>");
    EXPECT_EQ(doc.xml(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><stat><modulo nome=\"a&amp;b\">è &lt;x&gt;</modulo></stat>");
    root.removeChild(m);
    // Removing the only child leaves an empty element, which is written in its short form.
    EXPECT_EQ(root.xml(), "<stat/>");
}

TEST(XmlDocument, HostileTextsGiveAnErrorOrADocumentNeverACrash)
{
    struct Expect {
        const char* name;
        bool loads;
        int code; // expected code when it does not load (0: any)
    };
    // Rows must name the helper's files in the same count and order, which the asserts below check
    // before any row is judged; a code of 0 accepts any non-zero failure code.
    const Expect table[] = {
        {"deep", false, Document::kTooDeep},
        {"deep_unclosed", false, 0},
        {"huge", true, 0},
        {"nul", false, 0},
        {"truncated", false, 0},
        {"utf16", true, 0},
        {"latin1", true, 0},
        {"bad_utf8", true, 0},
        {"empty", false, 0},
        {"not_xml", false, 0},
    };
    const auto files = zs::test::hostileXmlFiles("dati", "<riga id=\"1\">uno</riga>");
    ASSERT_EQ(files.size(), std::size(table));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        ASSERT_EQ(files[i].name, table[i].name);
        ParseError err;
        // The file's bytes go to loadString, and on failure the reason is printed alongside any
        // mismatch.
        auto doc = Document::loadString(files[i].bytes, &err);
        EXPECT_EQ(doc.has_value(), table[i].loads) << err.reason;
        if (!doc) {
            EXPECT_NE(err.code, 0);
            EXPECT_FALSE(err.reason.empty());
            if (table[i].code) {
                EXPECT_EQ(err.code, table[i].code);
            }
            continue;
        }
        // Every walk the readers use runs over the whole document.
        auto root = doc->root();
        // Every row that loads, whatever its encoding, must yield the root name the helper was
        // given, "dati".
        EXPECT_EQ(root.name(), "dati");
        EXPECT_FALSE(root.text().empty());
        EXPECT_FALSE(doc->xml().empty());
        for (const auto& c : root.children())
            (void)c.xml();
    }
}

TEST(XmlDocument, WhatXmlRefusesIsRefusedWithItsLineAndColumn)
{
    struct Case {
        const char* name;
        const char* text;
        int line, column; // 0: the text loads
    };
    // Line and column are 1-based and count bytes. In the byte-order-mark row, three mark bytes
    // plus "<r/>" fill columns 1 to 7, so the stray x sits at column 8. In the
    // second-root-after-a-comment row, "<r><a/></r>" takes 11 bytes and the comment 10, so <s>
    // starts at column 22.
    const Case cases[] = {
        {"text after the root", "<r>\n<a>1</a>\n</r>\ncoda\n", 4, 1},
        {"a second root element", "<r/>\n  <r/>", 2, 3},
        {"a second root after a comment", "<r><a/></r><!-- c --><s>x</s>", 1, 22},
        {"a bare & in text", "<r>\n<a>Rossi & figli</a></r>", 2, 10},
        {"a bare & in an attribute", "<r>\n <a v=\"x&y\"/></r>", 2, 9},
        {"an undeclared entity", "<r>&nbsp;</r>", 1, 4},
        {"a reference to no character", "<r>&#0;</r>", 1, 4},
        {"an unterminated reference", "<r>&amp</r>", 1, 4},
        {"a < in an attribute", "<r a=\"1<2\"/>", 1, 8},
        {"after the byte-order mark", "\xEF\xBB\xBF<r/>x", 1, 8},
        // What XML allows stays read.
        {"comments, PIs and blanks after the root", "<r/>\r\n<!-- fine -->\n<?pi x?>\n\t ", 0, 0},
        {"every kind of reference", "<r a='&lt;&#x41;&apos;'>&amp;&#00000000000000000065;&gt;&quot;</r>", 0, 0},
        {"a & in a comment, a CDATA section and a PI", "<r><!-- & --><![CDATA[ & ]]><?p & ?></r>", 0, 0},
        {"a > in an attribute", "<r a=\"x>y\"><b/></r>", 0, 0},
        {"an entity the document declares", "<!DOCTYPE r [<!ENTITY e \"x>\">]>\n<r>&e;</r>", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParseError err;
        const auto doc = Document::loadString(c.text, &err);
        if (c.line == 0) {
            EXPECT_TRUE(doc) << err.reason << " at " << err.line << ":" << err.column;
            continue;
        }
        ASSERT_FALSE(doc);
        // Syntax failures carry kSyntax in their thousands, so dividing by 1000 checks the family
        // without pinning the detail code, such as kNotWellFormed.
        EXPECT_EQ(err.code / 1000, Document::kSyntax) << err.reason;
        EXPECT_EQ(err.line, c.line) << err.reason;
        EXPECT_EQ(err.column, c.column) << err.reason;
        EXPECT_FALSE(err.reason.empty());
    }
}

TEST(XmlDocument, LatinOneAndUtf16FilesReadAsUtf8)
{
    // The declared Latin-1 input holds a single byte E0, which must come back as a two-byte UTF-8
    // sequence.
    auto latin = Document::loadString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>citt\xE0</a>");
    ASSERT_TRUE(latin);
    EXPECT_EQ(latin->root().text(), "citt\xC3\xA0");
    // The UTF-16 text starts with a little-endian byte-order mark and holds NUL bytes, so its
    // length of 18 is given explicitly; a bare char pointer would stop at the first NUL.
    const std::string utf16("\xFF\xFE<\0a\0>\0x\0<\0/\0a\0>\0", 18);
    auto wide = Document::loadString(utf16);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->root().text(), "x");
}

TEST(XmlDocument, NestingLimitIsExactAndTheErrorPointsAtTheElement)
{
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i)
            s += i + 1 == levels ? "\n<z>" : "<z>";
        s += "t";
        for (int i = 0; i < levels; ++i)
            s += "</z>";
        return s;
    };
    auto ok = Document::loadString(nested(Document::kMaxDepth));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->root().text(), "t");
    ParseError err;
    EXPECT_FALSE(Document::loadString(nested(Document::kMaxDepth + 1), &err));
    EXPECT_EQ(err.code, Document::kTooDeep);
    EXPECT_EQ(err.line, 2);
    EXPECT_EQ(err.column, 1);
    EXPECT_EQ(err.reason, "Elements nested deeper than 1000 levels");
}

TEST(XmlDocument, NulByteIsAnErrorAtItsPlace)
{
    ParseError err;
    EXPECT_FALSE(Document::loadString(std::string("<a>\nx\0y</a>", 11), &err));
    EXPECT_NE(err.code, 0);
    EXPECT_EQ(err.line, 2);
    EXPECT_EQ(err.column, 2);
}

TEST(XmlDocument, DeepTreesBuiltInMemoryWalkPrintAndRemoveWithoutRecursion)
{
    Document doc;
    auto root = doc.createRoot("r");
    auto e = root.appendChild("top");
    for (int i = 0; i < zs::test::kHostileDepth; ++i)
        e = e.appendChild("a");
    e.setText("fondo");
    const auto top = root.firstChild();
    EXPECT_EQ(top.text(), "fondo");
    // The expected size adds up as follows: "<r><top>" is 8 bytes, each level adds "<a>" and
    // "</a>" for 7 bytes, "fondo" is 5, and "</top></r>" is 10.
    EXPECT_EQ(doc.xml().size(), std::string("<r><top>").size() + 7u * zs::test::kHostileDepth + 5 + 10);
    // The three stages drop a deep subtree in three ways: removeChild, setText on the parent, and
    // createRoot replacing the root.
    root.removeChild(top);
    EXPECT_EQ(root.xml(), "<r/>");

    auto again = root.appendChild("top");
    for (int i = 0; i < zs::test::kHostileDepth; ++i)
        again = again.appendChild("a");
    // setText on the root replaces the whole deep subtree under it with one text node.
    root.setText("nuovo");
    EXPECT_EQ(doc.xml(), "<r>nuovo</r>");

    auto third = root.appendChild("top");
    for (int i = 0; i < zs::test::kHostileDepth; ++i)
        third = third.appendChild("a");
    (void)doc.createRoot("altro");
    // createRoot discards the old root together with its deep subtree.
    EXPECT_EQ(doc.xml(), "<altro/>");
}

TEST(XmlDocument, SourceLineOfAHugeLineIsAnExcerptAroundTheFault)
{
    // A 100,000-byte run comes before the fault, so the column exceeds 100000. The fault is the
    // </a> that closes a while b is still open, and the two-byte character just before "<b>"
    // checks that the excerpt keeps that character whole.
    std::string text = "<a>" + std::string(100000, 'x') + "\xC3\xA0" + "<b></a>" + std::string(100000, 'y');
    ParseError err;
    EXPECT_FALSE(Document::loadString(text, &err));
    EXPECT_EQ(err.line, 1);
    EXPECT_GT(err.column, 100000);
    EXPECT_LE(err.sourceLine.size(), 200u);
    EXPECT_NE(err.sourceLine.find("</a>"), std::string::npos) << err.sourceLine;
    EXPECT_NE(err.sourceLine.find("\xC3\xA0"), std::string::npos);
}

TEST(XmlDocument, CopiesElementsAndContentAcrossDocuments)
{
    auto from =
        Document::loadString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a k=\"1\">uno<b/><!-- c --></a></r>");
    auto to = Document::loadString("<s><x/><y q=\"2\">vecchio</y></s>");
    ASSERT_TRUE(from && to);
    const auto a = from->root().child("a");
    // innerXml serialises every child node, the comment included, without the element's own tags.
    EXPECT_EQ(a.innerXml(), "uno<b/><!-- c -->");
    // The copy of a, taken from another document, goes in before y, and the element returned is
    // the new copy.
    const auto copy = to->root().insertCopyBefore(a, to->root().child("y"));
    EXPECT_EQ(copy.xml(), a.xml());
    // copyContentFrom replaces y's old text with a's content, while y keeps its attribute q.
    to->root().child("y").copyContentFrom(a);
    EXPECT_EQ(to->root().xml(), "<s><x/><a k=\"1\">uno<b/><!-- c --></a><y q=\"2\">uno<b/><!-- c --></y></s>");
    // A null source yields a null element, here with a null `before` as well.
    EXPECT_TRUE(to->root().insertCopyBefore(zs::xml::Element(), {}).isNull());

    // A clone stands on its own: the declaration comes along, a change stays on its side.
    Document clone = from->clone();
    clone.root().child("a").setAttribute("k", "2");
    EXPECT_EQ(clone.xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a k=\"2\">uno<b/><!-- c --></a></r>");
    // Changing the clone leaves the original's attribute at "1".
    EXPECT_EQ(from->root().child("a").attribute("k"), "1");
}
