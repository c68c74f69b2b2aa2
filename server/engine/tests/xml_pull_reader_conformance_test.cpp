// The streaming reader held to XML's own rules at its edges, a table of small documents for
// each kind, written from the productions: character references, the characters XML excludes,
// the byte-order mark against the declaration, and the document's own DTD (its syntax, its
// attribute defaults, its general and parameter entities, and what is never read). A document
// XML takes reads with the right events; one it refuses is refused with its line and column.
// Each is read in pieces of 64 bytes and of 4096, so a document falls on the pieces' edges.

#include "engine/XmlPullReader.h"

#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

#include <string>

namespace zs::engine {
namespace {

/// The events of a file as text: "<name a=v>", "text", "</name>", then "." at the end, or
/// "!line:column: error" (0:0 when the file is refused at the open).
std::string trace(const std::filesystem::path& file, std::size_t chunk)
{
    // The piece size is the number of bytes read at a time, so the same document read with 64 and
    // with 4096 places its references, names and multi-byte characters across different piece
    // edges.
    XmlPullReader r(chunk);
    std::string out;
    // When the open fails the loop is skipped and only the error suffix is built, with the
    // position the reader reports; the case that declares UTF-16 in a file of single bytes expects
    // 0:0 here.
    if (r.open(file)) {
        for (;;) {
            // Only the four events below are traced, and any other event, an error included, ends
            // the loop and falls through to the error suffix.
            const auto e = r.next();
            if (e == XmlPullReader::Event::StartElement) {
                out += "<" + r.name();
                // Attributes are written in the order the reader gives them, so defaults show
                // where the reader puts them. For example, given r='1' with a DTD defaulting b, d
                // and e, the trace is "<A r=1 b=uno d=tre e=y>".
                for (const auto& a : r.attributes())
                    out += " " + a.name + "=" + a.value;
                out += ">";
            } else if (e == XmlPullReader::Event::EndElement) {
                out += "</" + r.name() + ">";
            } else if (e == XmlPullReader::Event::Text) {
                // Text is appended with no separator, so however the reader splits text into
                // events at piece edges, the two piece sizes give the same trace.
                out += r.text();
            } else if (e == XmlPullReader::Event::EndOfDocument) {
                // The final "." tells a document read to its end apart from one whose events
                // stopped early.
                return out + ".";
            } else {
                break;
            }
        }
    }
    // Events already traced stay in front of the '!', which is why a refusal is compared only from
    // the '!' onward.
    return out + "!" + std::to_string(r.errorLine()) + ":" + std::to_string(r.errorColumn()) + ": " + r.error();
}

// One row of a table: a label for the failure trace, the bytes of the document, and the expected
// trace.
struct Case {
    const char* name;
    std::string xml;
    std::string events; ///< what trace() gives; for a refusal only what follows the '!' is compared
};

// Taking the array by reference lets the template deduce each table's length, so the tables can
// grow without a count kept beside them.
template <std::size_t N> void checkAll(const Case (&cases)[N])
{
    // One temporary directory serves the whole table, and each case overwrites the same file in
    // it.
    zs::test::TempDir dir;
    for (const Case& c : cases) {
        zs::test::writeFile(dir / "c.xml", c.xml);
        // Every case is read at both piece sizes, so a row passes only when the trace does not
        // depend on where the pieces break.
        for (std::size_t chunk : {64, 4096}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            const std::string events = trace(dir / "c.xml", chunk);
            // An expected string starting with '!' marks a refusal. Its position and message must
            // match, but the events before it may differ.
            if (c.events.front() == '!') {
                const std::size_t bang = events.find('!');
                // The ASSERT stops the test when a document that should be refused was read to its
                // end, because there is then no '!' to compare from.
                ASSERT_NE(bang, std::string::npos) << events;
                EXPECT_EQ(events.substr(bang), c.events);
            } else {
                EXPECT_EQ(events, c.events);
            }
        }
    }
}

// Encodes each UTF-16 code unit as two bytes, low byte first, after the little-endian byte-order
// mark unless mark is false. For example, u"<R" becomes 3C 00 52 00 after the mark.
std::string utf16le(std::u16string_view s, bool mark = true)
{
    std::string out = mark ? "\xFF\xFE" : "";
    for (char16_t ch : s) {
        // The low byte first: U+00E8 gives E8 then 00.
        out += static_cast<char>(ch & 0xFF);
        out += static_cast<char>(ch >> 8);
    }
    return out;
}

TEST(XmlConformance, CharacterReferencesWithAnyNumberOfLeadingZeros)
{
    const Case cases[] = {
        {"decimal, twenty digits", "<R>&#00000000000000000065;</R>", "<R>A</R>."},
        {"hexadecimal, leading zeros", "<R>&#x000000000000000000041;&#x0042;</R>", "<R>AB</R>."},
        {"in a value", "<R a='&#000000000000067;'/>", "<R a=C></R>."},
        {"the last character", "<R>&#x10FFFF;&#1114111;</R>", "<R>\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF</R>."},
        {"past the last character", "<R>\n&#x110000;</R>", "!2:1: riferimento a carattere non valido &#x110000;"},
        {"a huge number", "<R>&#99999999999999999999999;</R>",
         "!1:4: riferimento a carattere non valido &#99999999999999999999999;"},
        {"a surrogate", "<R>&#xD800;</R>", "!1:4: riferimento a carattere non valido &#xD800;"},
        {"U+FFFE", "<R>&#xFFFE;</R>", "!1:4: riferimento a carattere non valido &#xFFFE;"},
        {"NUL", "<R>&#0000;</R>", "!1:4: riferimento a carattere non valido &#0000;"},
        {"no digits", "<R>&#;</R>", "!1:4: riferimento a carattere non valido &#;"},
        {"an upper-case X", "<R>&#X41;</R>", "!1:4: riferimento a carattere non valido &#X41;"},
        {"no ';'", "<R>&#65 </R>", "!1:4: '&' non seguito da un'entità"},
    };
    // Each row is read at both piece sizes, so a twenty-digit reference is split by the 64-byte
    // pieces only where it happens to fall.
    checkAll(cases);
}

TEST(XmlConformance, CharactersXmlExcludesAreRefusedWhereTheyStand)
{
    // Columns count characters, not bytes. "<R a='" is six characters, so the U+FFFF after it is
    // column 7. In the UTF-16 case the character after the newline is column 1, though it sits at
    // the second two-byte unit of its line.
    const Case cases[] = {
        {"U+FFFE in text", "<R>\nab\xEF\xBF\xBE</R>", "!2:3: carattere non ammesso in XML (U+FFFE)"},
        {"U+FFFF in a value", "<R a='\xEF\xBF\xBF'/>", "!1:7: carattere non ammesso in XML (U+FFFF)"},
        {"U+FFFF in a name", "<R\xEF\xBF\xBF/>", "!1:3: carattere non ammesso in XML (U+FFFF)"},
        {"U+FFFE in UTF-16", utf16le(u"<R>\n\uFFFE</R>"), "!2:1: carattere non ammesso in XML (U+FFFE)"},
        {"U+FFFF in windows-1252's neighbour ISO-8859-1: none",
         "<?xml version='1.0' encoding='ISO-8859-1'?><R>\xFF</R>", "<R>\xC3\xBF</R>."},
        {"the characters beside them", "<R a='\xEF\xBF\xBD'>\xEF\xBF\xBD\xF0\x90\x80\x80\xEE\x80\x80</R>",
         "<R a=\xEF\xBF\xBD>\xEF\xBF\xBD\xF0\x90\x80\x80\xEE\x80\x80</R>."},
        {"a surrogate in UTF-8", "<R>\xED\xA0\x80</R>", "!1:4: il testo non è UTF-8 valido (byte 0xED)"},
    };
    // The ISO-8859-1 row shows that events are given in UTF-8 whatever the document's encoding:
    // its single byte 0xFF comes out as two bytes.
    checkAll(cases);
}

TEST(XmlConformance, AByteOrderMarkThatContradictsTheDeclarationIsRefused)
{
    // A contradiction between mark and declaration is reported at 1:1, the start of the document.
    // A UTF-16 document without a mark is accepted, but a declaration of UTF-16 in single bytes is
    // refused at the open, hence 0:0.
    const Case cases[] = {
        {"UTF-8 mark, UTF-8 declared", "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><R/>", "<R></R>."},
        {"UTF-8 mark, no encoding declared", "\xEF\xBB\xBF<?xml version='1.0'?><R/>", "<R></R>."},
        {"UTF-8 mark, ISO-8859-1 declared", "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><R/>",
         "!1:1: la codifica dichiarata ISO-8859-1 contraddice il segno d'ordine dei byte (UTF-8)"},
        {"UTF-8 mark, UTF-16 declared", "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-16'?><R/>",
         "!1:1: la codifica dichiarata UTF-16 contraddice il segno d'ordine dei byte (UTF-8)"},
        {"UTF-16 mark, UTF-16 declared", utf16le(u"<?xml version='1.0' encoding='UTF-16'?><R>\u00E8</R>"),
         "<R>\xC3\xA8</R>."},
        {"UTF-16 mark, UTF-8 declared", utf16le(u"<?xml version='1.0' encoding='UTF-8'?><R/>"),
         "!1:1: la codifica dichiarata UTF-8 contraddice il segno d'ordine dei byte (UTF-16LE)"},
        {"UTF-16 little-endian mark, big-endian declared", utf16le(u"<?xml version='1.0' encoding='UTF-16BE'?><R/>"),
         "!1:1: la codifica dichiarata UTF-16BE contraddice il segno d'ordine dei byte (UTF-16LE)"},
        {"UTF-16 without a mark, UTF-16 declared", utf16le(u"<?xml version='1.0' encoding='UTF-16'?><R/>", false),
         "<R></R>."},
        {"single bytes, UTF-16 declared", "<?xml version='1.0' encoding='UTF-16'?><R/>",
         "!0:0: codifica dichiarata UTF-16 in un file senza il segno d'ordine dei byte"},
    };
    // The UTF-16 rows are built by utf16le, so they exercise the same byte-order mark the reader
    // must recognise.
    checkAll(cases);
}

TEST(XmlConformance, AMalformedDtdIsRefusedWithLineAndColumn)
{
    const Case cases[] = {
        {"well-formed declarations of every kind",
         "<!DOCTYPE R [\n<!ELEMENT R (A|B)*>\n<!ELEMENT A (#PCDATA)>\n<!ELEMENT B (C,(D|E)+,F?)>\n"
         "<!ELEMENT C (#PCDATA|A|B)*>\n<!ELEMENT D EMPTY>\n<!ATTLIST A i ID #IMPLIED r IDREFS #IMPLIED\n"
         "  n NOTATION (gif) #IMPLIED e (x|y|1) 'x'>\n<!NOTATION gif PUBLIC 'image/gif'>\n"
         "<!NOTATION png SYSTEM 'png'>\n<!ENTITY % p 'x'>\n<!-- c -->\n<?pi x?>\n]>\n<R/>",
         "<R></R>."},
        {"a sequence with a choice's bar", "<!DOCTYPE R [\n<!ELEMENT R (a,|b)>\n]><R/>",
         "!2:16: dichiarazione ELEMENT non valida"},
        {"a sequence and a choice mixed", "<!DOCTYPE R [<!ELEMENT R (a,b|c)>]><R/>",
         "!1:30: dichiarazione ELEMENT non valida"},
        {"mixed content with names and no '*'", "<!DOCTYPE R [<!ELEMENT R (#PCDATA|a)>]><R/>",
         "!1:37: dichiarazione ELEMENT non valida"},
        {"#PCDATA nested", "<!DOCTYPE R [<!ELEMENT R (a,(#PCDATA))>]><R/>", "!1:30: dichiarazione ELEMENT non valida"},
        {"an empty group", "<!DOCTYPE R [<!ELEMENT R ()>]><R/>", "!1:27: dichiarazione ELEMENT non valida"},
        {"no blank after the keyword", "<!DOCTYPE R [<!ELEMENTR ANY>]><R/>", "!1:23: dichiarazione ELEMENT non valida"},
        {"an unknown content keyword", "<!DOCTYPE R [<!ELEMENT R ALL>]><R/>",
         "!1:26: dichiarazione ELEMENT non valida"},
        {"an unknown attribute type", "<!DOCTYPE R [\n<!ATTLIST R a CHAR #IMPLIED>]><R/>",
         "!2:15: dichiarazione ATTLIST non valida"},
        {"a default without quotes", "<!DOCTYPE R [<!ATTLIST R a CDATA x>]><R/>",
         "!1:34: dichiarazione ATTLIST non valida"},
        {"'<' in a default", "<!DOCTYPE R [<!ATTLIST R a CDATA 'x<y'>]><R/>", "!1:36: '<' nel valore di un attributo"},
        {"a default naming an entity declared after it", "<!DOCTYPE R [<!ATTLIST R a CDATA '&e;'><!ENTITY e 'x'>]><R/>",
         "!1:35: entità sconosciuta &e;"},
        {"an entity without a value", "<!DOCTYPE R [<!ENTITY e>]><R/>", "!1:24: dichiarazione ENTITY non valida"},
        {"a parameter entity reference inside a declaration", "<!DOCTYPE R [<!ENTITY % p 'x'><!ENTITY e '%p;'>]><R/>",
         "!1:43: riferimento a un'entità parametro dentro una dichiarazione della DTD interna"},
        {"a bad character reference in an entity", "<!DOCTYPE R [<!ENTITY e 'a&#0;'>]><R/>",
         "!1:27: riferimento a carattere non valido &#0;"},
        {"a bare '&' in an entity", "<!DOCTYPE R [<!ENTITY e 'a & b'>]><R/>", "!1:28: '&' non seguito da un'entità"},
        {"NDATA on a parameter entity", "<!DOCTYPE R [<!ENTITY % e SYSTEM 'e' NDATA gif>]><R/>",
         "!1:38: dichiarazione ENTITY non valida"},
        {"a public identifier with a '{'", "<!DOCTYPE R PUBLIC 'a{b' 'r.dtd' [<!ELEMENT R ANY>]><R/>",
         "!1:20: identificatore esterno non valido"},
        {"a public identifier without its system one", "<!DOCTYPE R PUBLIC 'ab'><R/>",
         "!1:24: identificatore esterno non valido"},
        {"'--' in a comment", "<!DOCTYPE R [\n<!-- a -- b -->]><R/>", "!2:8: '--' dentro un commento"},
        {"an instruction named xml", "<!DOCTYPE R [<?xml version='1.0'?>]><R/>",
         "!1:16: istruzione di elaborazione non valida"},
        {"a conditional section", "<!DOCTYPE R [<![INCLUDE[<!ELEMENT R ANY>]]>]><R/>",
         "!1:1: dichiarazione del tipo di documento non chiusa o non valida"},
        {"text in the subset", "<!DOCTYPE R [\n  testo\n]><R/>", "!2:3: dichiarazione non valida nella DTD interna"},
        {"something after the subset", "<!DOCTYPE R [] x><R/>",
         "!1:1: dichiarazione del tipo di documento non chiusa o non valida"},
        {"no name", "<!DOCTYPE [<!ELEMENT R ANY>]><R/>", "!1:11: dichiarazione del tipo di documento non valida"},
    };
    // A parameter entity holding half a declaration is tested with the other refusals of what is
    // never read, not here.
    checkAll(cases);
}

TEST(XmlConformance, TheDtdsAttributeDefaultsAreApplied)
{
    // A is declared twice. The second ATTLIST's default for b is ignored, because the first
    // declaration binds, while e is new and its enumerated default '  y  ' is trimmed to y. The
    // implied c is never added, and the fixed d always is.
    const std::string dtd = "<!DOCTYPE R [\n<!ATTLIST A b CDATA 'uno' c CDATA #IMPLIED d CDATA #FIXED 'tre'"
                            " r CDATA #REQUIRED>\n<!ATTLIST A b CDATA 'ignorato' e (x|y) '  y  '>\n]>";
    // Given attributes come first, then defaults in declaration order. An element no ATTLIST names
    // keeps its attributes untouched. Tokenised types are trimmed with single blanks between,
    // while CDATA keeps its blanks as written.
    const Case cases[] = {
        {"left out, given, implied, fixed, required", dtd + "<R><A r='1'/><A b='mio' r='2'>t</A></R>",
         "<R><A r=1 b=uno d=tre e=y></A><A b=mio r=2 d=tre e=y>t</A></R>."},
        {"an element without declarations keeps what it has", dtd + "<R b='x'/>", "<R b=x></R>."},
        {"tokens: trimmed and one blank between; CDATA as it is",
         "<!DOCTYPE R [<!ATTLIST R t NMTOKENS #IMPLIED c CDATA #IMPLIED>]><R t='  a \n b&#32; ' c=' a  b '/>",
         "<R t=a b c= a  b ></R>."},
        {"a default's references and blanks",
         "<!DOCTYPE R [<!ENTITY d 'a&#9;b'><!ATTLIST R v CDATA '&d;&#10;&lt;'>]><R/>", "<R v=a b\n<></R>."},
        {"defaults inside an entity's elements", "<!DOCTYPE R [<!ATTLIST A k CDATA 'z'><!ENTITY e '<A/>'>]><R>&e;</R>",
         "<R><A k=z></A></R>."},
        {"from a parameter entity between declarations",
         "<!DOCTYPE R [<!ENTITY % d '<!ATTLIST R a CDATA \"x\">'>\n%d;\n]><R/>", "<R a=x></R>."},
    };
    // The last row shows that a declaration reached only through a parameter entity still supplies
    // defaults.
    checkAll(cases);
}

TEST(XmlConformance, TheDtdsEntitiesAreExpandedInTextAndValues)
{
    const Case cases[] = {
        {"text", "<!DOCTYPE R [<!ENTITY ditta 'Zentrik &amp; figli'>]><R>Spett. &ditta;.</R>",
         "<R>Spett. Zentrik & figli.</R>."},
        {"a value", "<!DOCTYPE R [<!ENTITY ditta 'Zentrik'>]><R a='&ditta; srl'/>", "<R a=Zentrik srl></R>."},
        {"markup", "<!DOCTYPE R [<!ENTITY riga \"<A c='1'>x</A>\">]><R>t&riga;u&riga;</R>",
         "<R>t<A c=1>x</A>u<A c=1>x</A></R>."},
        {"nested", "<!DOCTYPE R [<!ENTITY a '1&b;3'><!ENTITY b '2'>]><R v='&a;'>&a;</R>", "<R v=123>123</R>."},
        {"a character reference read twice", "<!DOCTYPE R [<!ENTITY x '&#38;#60;'>]><R>&x;</R>", "<R><</R>."},
        {"a predefined one redeclared keeps its meaning", "<!DOCTYPE R [<!ENTITY lt '&#38;#60;'>]><R>&lt;</R>",
         "<R><</R>."},
        {"the first declaration binds", "<!DOCTYPE R [<!ENTITY e 'uno'><!ENTITY e 'due'>]><R>&e;</R>", "<R>uno</R>."},
        {"a long name", "<!DOCTYPE R [<!ENTITY nome_molto_lungo.di-entita 'v'>]><R>&nome_molto_lungo.di-entita;</R>",
         "<R>v</R>."},
        {"a CR from a character reference stays", "<!DOCTYPE R [<!ENTITY e 'a&#13;b'>]><R>&e;</R>", "<R>a\rb</R>."},
        {"an entity in a parameter entity", "<!DOCTYPE R [<!ENTITY % d '<!ENTITY e \"x\">'>%d;]><R>&e;</R>",
         "<R>x</R>."},
        {"undeclared", "<!DOCTYPE R []>\n<R>&x;</R>", "!2:4: entità sconosciuta &x;"},
        {"recursive in text", "<!DOCTYPE R [<!ENTITY a '&b;'><!ENTITY b '&a;'>]>\n<R>&a;</R>",
         "!2:4: nell'entità &a;: nell'entità &b;: riferimento ricorsivo all'entità &a;"},
        {"recursive in a value", "<!DOCTYPE R [<!ENTITY a 'x&a;'>]>\n<R v='&a;'/>",
         "!2:7: nell'entità &a;: riferimento ricorsivo all'entità &a;"},
        {"an element its entity does not end", "<!DOCTYPE R [<!ENTITY e '<A>'>]>\n<R>&e;</A></R>",
         "!2:4: nell'entità &e;: documento incompleto: manca </A>"},
        {"an end tag its entity did not start", "<!DOCTYPE R [<!ENTITY e '</R>'>]><R>&e;",
         "!1:37: nell'entità &e;: tag di chiusura </R> senza apertura"},
        {"'<' through an entity in a value", "<!DOCTYPE R [<!ENTITY e 'a&#60;b'>]><R v='&e;'/>",
         "!1:43: nell'entità &e;: '<' nel valore di un attributo"},
        {"']]>' through an entity", "<!DOCTYPE R [<!ENTITY e ']]&#62;'>]><R>&e;</R>",
         "!1:40: nell'entità &e;: ']]>' nel testo"},
        {"an XML declaration in an entity", "<!DOCTYPE R [<!ENTITY e '<?xml version=\"1.0\"?>x'>]><R>&e;</R>",
         "!1:55: nell'entità &e;: dichiarazione XML non all'inizio del documento"},
        {"outside the root", "<!DOCTYPE R [<!ENTITY e 'x'>]><R/>&e;", "!1:35: testo fuori dall'elemento radice"},
    };
    // The recursive and mismatched-tag rows show that an entity's expansion must be complete in
    // itself; the reader does not join it with the markup around it.
    checkAll(cases);
}

TEST(XmlConformance, WhatIsNeverReadIsRefusedByName)
{
    // External DTDs and parameter entities are reported at 1:1, and the refusal names the external
    // identifier. A standalone document's external DTD is skipped instead. An external entity that
    // is declared but never referenced does not stop the document.
    const Case cases[] = {
        {"an external DTD", "<!DOCTYPE R SYSTEM 'r.dtd'>\n<R/>", "!1:1: DTD esterna non letta: SYSTEM \"r.dtd\""},
        {"an external DTD with a subset", "<!DOCTYPE R PUBLIC '-//Z//R' 'r.dtd' [<!ELEMENT R ANY>]><R/>",
         "!1:1: DTD esterna non letta: PUBLIC \"-//Z//R\" \"r.dtd\""},
        {"an external DTD of a standalone document: it declares nothing that matters",
         "<?xml version='1.0' standalone='yes'?><!DOCTYPE R SYSTEM 'r.dtd'><R/>", "<R></R>."},
        {"an external entity in text", "<!DOCTYPE R [<!ENTITY e SYSTEM 'e.xml'>]>\n<R>a&e;</R>",
         "!2:5: entità esterna &e; non letta (SYSTEM \"e.xml\")"},
        {"an external entity declared and not used", "<!DOCTYPE R [<!ENTITY e SYSTEM '/etc/passwd'>]><R/>", "<R></R>."},
        {"an external entity in a value", "<!DOCTYPE R [<!ENTITY e SYSTEM 'e.xml'>]><R v='&e;'/>",
         "!1:48: riferimento all'entità esterna &e; in un attributo"},
        {"an external entity in a default", "<!DOCTYPE R [<!ENTITY e SYSTEM 'e.xml'><!ATTLIST R v CDATA '&e;'>]><R/>",
         "!1:61: riferimento all'entità esterna &e; in un attributo"},
        {"an unparsed entity",
         "<!DOCTYPE R [<!NOTATION gif SYSTEM 'gif'><!ENTITY e SYSTEM 'e.gif' NDATA gif>]><R>&e;</R>",
         "!1:83: riferimento all'entità non analizzata &e;"},
        {"an undeclared parameter entity", "<!DOCTYPE R [\n%p;]><R/>", "!2:1: entità parametro non dichiarata %p;"},
        {"an external parameter entity", "<!DOCTYPE R [<!ENTITY % p SYSTEM 'p.ent'>\n  %p;]><R/>",
         "!2:3: entità parametro esterna %p; non letta (SYSTEM \"p.ent\")"},
        {"a parameter entity in itself", "<!DOCTYPE R [<!ENTITY % a '&#37;a;'>%a;]><R/>",
         "!1:37: riferimento ricorsivo all'entità parametro %a;"},
        {"a parameter entity holding half a declaration", "<!DOCTYPE R [<!ENTITY % a '<!ELEMENT R'>%a; ANY>]><R/>",
         "!1:41: dichiarazione ELEMENT non valida"},
    };
    // The half-declaration row shows that a parameter entity's text is read as whole declarations,
    // so "%a; ANY>" cannot complete it.
    checkAll(cases);
}

TEST(XmlConformance, AnEntityBombIsRefusedWithinTheBound)
{
    // Ten entities, each ten of the one before: a thousand million characters, never built.
    std::string bomb = "<!DOCTYPE R [<!ENTITY l0 'lol'>";
    // l1 holds ten references to l0, l2 ten to l1, and so on. l9 thus stands for 10^9 copies of
    // "lol", which is the bound the reader must stop short of.
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k)
            bomb += "&l" + std::to_string(i - 1) + ";";
        bomb += "'>";
    }
    bomb += "]>\n";
    // The same through parameter entities between declarations.
    std::string parameters = "<!DOCTYPE R [<!ENTITY % p0 '<!-- lol -->'>";
    // The references are written as "&#37;p0;" so that the declaration holds no literal '%', which
    // the reader refuses inside a declaration. The character reference turns into '%' when the
    // value is stored, and the chain unfolds only when "%p9;" appears between declarations.
    for (int i = 1; i < 10; ++i) {
        parameters += "<!ENTITY % p" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k)
            parameters += "&#37;p" + std::to_string(i - 1) + ";";
        parameters += "'>";
    }
    // A thousand references to an entity of a hundred thousand characters.
    std::string wide = "<!DOCTYPE R [<!ENTITY w '" + std::string(100000, 'w') + "'>]>\n<R>";
    for (int i = 0; i < 1000; ++i)
        wide += "<A v='&w;'/>";
    wide += "</R>";
    zs::test::TempDir dir;
    // Cases keep only the expected line and column, since the message ends with the limit's value,
    // which is not compared. Column 0 means any column.
    const struct {
        const char* name;
        std::string xml;
        int line, column;
    } cases[] = {
        {"in text", bomb + "<R>&l9;</R>", 2, 4},
        {"with markup", bomb + "<R>&l8;<A/>&l9;</R>", 2, 4},
        {"in a value", bomb + "<R v='&l9;'/>", 2, 7},
        {"in a default", bomb.substr(0, bomb.size() - 3) + "<!ATTLIST R v CDATA '&l9;'>]><R/>", 1, 0},
        {"parameter entities", parameters + "%p9;]><R/>", 1, static_cast<int>(parameters.size()) + 1},
        {"many references to a wide one", wide, 2, 0},
    };
    for (const auto& c : cases) {
        zs::test::writeFile(dir / "bomb.xml", c.xml);
        for (std::size_t chunk : {64, 4096}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            XmlPullReader r(chunk);
            // Every bomb is well formed up to its expansion, so the open succeeds and the refusal
            // must come from next().
            ASSERT_TRUE(r.open(dir / "bomb.xml"));
            auto e = r.next();
            // Events are drained until the reader stops, whether by refusing the bomb or by
            // reaching the end, at either piece size.
            while (e != XmlPullReader::Event::Error && e != XmlPullReader::Event::EndOfDocument)
                e = r.next();
            ASSERT_EQ(e, XmlPullReader::Event::Error);
            // Only the message's fixed start is matched, so the limit's number can change without
            // touching this test.
            EXPECT_NE(r.error().find("espansione delle entità oltre il limite di "), std::string::npos) << r.error();
            EXPECT_EQ(r.errorLine(), c.line);
            // Column 0 skips the check for the cases whose refusal falls somewhere inside a long
            // line.
            if (c.column > 0) {
                EXPECT_EQ(r.errorColumn(), c.column);
            }
        }
    }
}

} // namespace
} // namespace zs::engine
