/*
 * Reads the document type declaration of an XML data file and answers questions about it
 * afterwards. extent() finds where the declaration ends in text read so far. read() then walks it
 * with a Reading cursor: doctype() leads into subset(), which hands each declaration to its
 * reader, and these fill the entity, parameter-entity and attribute tables. Once read() has
 * succeeded, entity(), attributesOf(), appendValue() and appendInValue() answer from those tables.
 * Every parameter or general entity expansion spends the caller's XmlExpansionBudget, so repeated
 * references add up across the document.
 */
#include "engine/XmlDtd.h"

#include "engine/XmlBytes.h"

#include "text/Cp1252.h"

#include <algorithm>
#include <utility>

namespace zs::engine {

using namespace xmlbytes;

// The message for an expansion that spend() refused, naming the current limit in bytes and the
// reference that went over it.
std::string XmlExpansionBudget::refusal(std::string_view reference) const
{
    return "espansione delle entità oltre il limite di " + std::to_string(limit()) + " byte (" +
           std::string(reference) + ")";
}

/// One reading of a document type declaration: a cursor over the declaration and over the
/// replacement texts of the parameter entities expanded in it, a frame each (no recursion).
namespace {
// The keyword types attributeType() accepts; the whole name run must equal one of them, so
// "CDATAX" is refused.
const std::string_view kAttributeTypes[] = {"CDATA",    "ID",      "IDREF",    "IDREFS",  "ENTITY",
                                            "ENTITIES", "NMTOKEN", "NMTOKENS", "NOTATION"};
} // namespace

// Holds references to the DTD being filled, the caller's budget and the fault to report. It is
// made fresh for each read() and lives only as long as that call.
struct XmlDtd::Reading {
    struct Frame {
        // A view into the declaration or into a parameter entity's text in m_parameters;
        // unordered_map keeps its elements in place on insertion, so the view stays valid while
        // later declarations are added.
        std::string_view text;
        std::size_t i = 0;
        std::string_view entity; ///< the parameter entity whose text this is; empty for the root
    };
    XmlDtd& dtd;
    XmlExpansionBudget& budget;
    Fault& fault;
    std::vector<Frame> frames;
    // Set only while the root frame is current, so a fault deep in nested entities still points at
    // the reference written in the declaration itself.
    std::size_t referenceAt = 0; ///< where the outermost parameter entity reference stands

    Frame& f() { return frames.back(); }
    bool atEnd() { return f().i >= f().text.size(); }
    char peek() { return atEnd() ? '\0' : f().text[f().i]; }
    /// Records the fault at the cursor (inside an entity's text: at the reference); false.
    bool fail(std::string text)
    {
        // Fault.offset must be into the text read() was given; offsets inside an entity's text
        // would mean nothing there.
        fault.offset = frames.size() == 1 ? f().i : referenceAt;
        fault.text = std::move(text);
        return false;
    }
    // True only when at least one blank was taken; callers use this where XML requires a
    // separator.
    bool blanks()
    {
        const std::size_t from = f().i;
        while (!atEnd() && isSpace(peek()))
            ++f().i;
        return f().i > from;
    }
    bool take(std::string_view s)
    {
        // substr stops at the end, so near the end the view is shorter, compares unequal, and the
        // cursor stays put.
        if (f().text.substr(f().i, s.size()) != s)
            return false;
        f().i += s.size();
        return true;
    }
    /// A name at the cursor, or empty (the cursor stays).
    std::string_view name(bool nmtoken = false)
    {
        // nameRun gives the length of the candidate run; with nmtoken set, a token that is not a
        // name (such as one starting with a digit) is accepted, as enumerations need.
        const std::size_t n = nameRun(f().text, f().i);
        const std::string_view s = f().text.substr(f().i, n);
        if (!(nmtoken ? isNmtoken(s) : isName(s)))
            return {};
        f().i += n;
        return s;
    }
    /// A quoted literal's inside, or false at a missing or unclosed quote.
    bool quoted(std::string_view& inside)
    {
        const char q = peek();
        if (q != '"' && q != '\'')
            return false;
        // XML literals have no escapes, so the first matching quote closes the literal.
        const std::size_t close = f().text.find(q, f().i + 1);
        if (close == std::string_view::npos)
            return false;
        inside = f().text.substr(f().i + 1, close - f().i - 1);
        f().i = close + 1;
        return true;
    }

    bool doctype(bool standalone);
    bool subset();
    bool parameterReference();
    bool comment();
    bool instruction();
    bool elementDecl();
    bool contentSpec();
    bool attlistDecl();
    bool attributeType(bool& cdata);
    bool entityDecl();
    bool entityValue(std::string_view raw, std::size_t from, std::string& out);
    bool notationDecl();
    bool externalId(bool systemOptional, std::string& systemId);
};

// Walks with three states: before, in and after the internal subset. Example: for "<!DOCTYPE a
// [<!ENTITY x '>'>]>", the quoted '>' is skipped inside the ENTITY declaration, ']' moves to
// AfterSubset, and the final '>' gives Whole with end at that index.
XmlDtd::Extent XmlDtd::extent(std::string_view text, std::size_t& end)
{
    enum { BeforeSubset, InSubset, AfterSubset } where = BeforeSubset;
    const std::string_view keywords[] = {"<!--", "<!ELEMENT", "<!ATTLIST", "<!ENTITY", "<!NOTATION"};
    // Starts past the nine bytes of "<!DOCTYPE", which the caller guarantees are there.
    std::size_t i = 9;
    for (;;) {
        if (i >= text.size())
            return Extent::Partial;
        const char c = text[i];
        if (c == '>' && where != InSubset) {
            end = i;
            return Extent::Whole;
        }
        // Between ']' and the closing '>' only blanks may stand.
        if (where == AfterSubset && !isSpace(c))
            return Extent::Malformed;
        if ((c == '"' || c == '\'') && where != AfterSubset) {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos)
                return Extent::Partial;
            i = close + 1;
        } else if (c == '[' && where == BeforeSubset) {
            where = InSubset;
            ++i;
        } else if (c == ']' && where == InSubset) {
            where = AfterSubset;
            ++i;
        } else if (c == '<' && where == InSubset) {
            // What the comment, instruction or markup declaration that begins here takes.
            const std::string_view rest = text.substr(i);
            std::size_t e = std::string_view::npos;
            // A '<' that is the last byte may begin anything, so more text is needed before
            // judging.
            if (rest.size() < 2)
                return Extent::Partial;
            if (rest[1] == '?') {
                e = text.find("?>", i + 2);
                if (e == std::string_view::npos)
                    return Extent::Partial;
                // Moves e onto the '>' of "?>", so that i = e + 1 lands just past the instruction;
                // "-->" is handled the same way below.
                e += 1;
            } else if (rest.substr(0, 4) == keywords[0]) {
                e = text.find("-->", i + 4);
                if (e == std::string_view::npos)
                    return Extent::Partial;
                e += 2;
            } else if (std::any_of(std::begin(keywords) + 1, std::end(keywords),
                                   [rest](std::string_view k) { return rest.substr(0, k.size()) == k; })) {
                // Scans from after "<!" to the first unquoted '>'; a '<' before it cannot belong
                // to a markup declaration.
                for (e = i + 2; e < text.size() && text[e] != '>'; ++e) {
                    if (text[e] == '<')
                        return Extent::Malformed;
                    if (text[e] == '"' || text[e] == '\'') {
                        // Jumps to the closing quote; the loop's ++e then steps past it.
                        e = text.find(text[e], e + 1);
                        if (e == std::string_view::npos)
                            return Extent::Partial;
                    }
                }
                if (e >= text.size())
                    return Extent::Partial;
            } else {
                // Text ending in "<!EL" is a prefix of "<!ELEMENT", so more text may complete it
                // (Partial); "<!X" can never match, so it is Malformed.
                const bool mayBecomeOne =
                    std::any_of(std::begin(keywords), std::end(keywords), [rest](std::string_view k) {
                        return rest.size() < k.size() && k.substr(0, rest.size()) == rest;
                    });
                return mayBecomeOne ? Extent::Partial : Extent::Malformed;
            }
            i = e + 1;
        } else if (c == '<') {
            // A '<' before '[' or after ']' cannot stand in a declaration.
            return Extent::Malformed;
        } else {
            ++i; // names, blanks and parameter entity references
        }
    }
}

bool XmlDtd::read(std::string_view decl, bool standalone, XmlExpansionBudget& budget, Fault& fault)
{
    // One frame over the whole declaration, so root-frame offsets are offsets into decl.
    Reading r{*this, budget, fault, {}, 0};
    r.frames.push_back({decl, 0, {}});
    return r.doctype(standalone);
}

// Reads the parts in the order XML gives them: the name, an optional external identifier, an
// optional internal subset, then '>' as the very last byte of decl.
bool XmlDtd::Reading::doctype(bool standalone)
{
    const char* const invalid = "dichiarazione del tipo di documento non valida";
    if (!take("<!DOCTYPE") || !blanks() || name().empty())
        return fail(invalid);
    std::string systemId;
    bool external = false;
    // An external identifier is tried only after a blank and a 'S' or 'P'; otherwise a '[' or '>'
    // may follow straight away.
    if (blanks() && (peek() == 'S' || peek() == 'P')) {
        if (!externalId(false, systemId))
            return false;
        external = true;
        blanks();
    }
    if (take("[")) {
        if (!subset())
            return false;
        // subset() returns with the cursor on ']' in the root frame.
        ++f().i; // the ']'
        blanks();
    }
    if (!take(">") || !atEnd())
        return fail(invalid);
    // The external subset could declare defaults and entities the document's rows depend on; a
    // standalone document says it declares none that matter.
    if (external && !standalone) {
        // Points the fault at the declaration's start, because nothing in the subset is at fault.
        f().i = 0;
        return fail("DTD esterna non letta: " + systemId);
    }
    return true;
}

// When an entity's text runs out, its frame is popped and reading goes on in the enclosing text.
// Each declaration reader uses only the current frame, so a declaration must begin and end within
// one text, and parameter references are taken only between declarations. A ']' closes the subset
// only in the root frame; inside an entity's text it is refused.
bool XmlDtd::Reading::subset()
{
    for (;;) {
        blanks();
        if (atEnd()) {
            if (frames.size() == 1)
                return fail("DTD interna non chiusa");
            frames.pop_back();
            continue;
        }
        const char c = peek();
        bool ok = false;
        if (c == ']' && frames.size() == 1)
            return true;
        if (c == '%')
            ok = parameterReference();
        else if (take("<!--"))
            ok = comment();
        else if (take("<?"))
            ok = instruction();
        else if (take("<!ELEMENT"))
            ok = elementDecl();
        else if (take("<!ATTLIST"))
            ok = attlistDecl();
        else if (take("<!ENTITY"))
            ok = entityDecl();
        else if (take("<!NOTATION"))
            ok = notationDecl();
        else
            return fail("dichiarazione non valida nella DTD interna");
        if (!ok)
            return false;
    }
}

// The checks run in this order: declared, internal, not already open, depth, then budget. Example:
// for "%p;" the reference is "%p;", and after it passes, the cursor stands past its three bytes
// with p's text pushed as a new frame.
bool XmlDtd::Reading::parameterReference()
{
    const std::size_t at = f().i;
    ++f().i;
    const std::string_view n = name();
    if (n.empty() || !take(";"))
        return fail("'%' non seguito da un'entità parametro");
    const std::string reference = "%" + std::string(n) + ";";
    // Puts the cursor back on '%' so that every fault below points at the start of the reference.
    f().i = at; // a fault here is the reference's
    if (frames.size() == 1)
        referenceAt = at;
    const auto it = dtd.m_parameters.find(std::string(n));
    if (it == dtd.m_parameters.end())
        return fail("entità parametro non dichiarata " + reference);
    if (it->second.external)
        return fail("entità parametro esterna " + reference + " non letta (" + it->second.systemId + ")");
    // An open frame with the same entity name means p is inside its own expansion.
    for (const Frame& open : frames)
        if (open.entity == n)
            return fail("riferimento ricorsivo all'entità parametro " + reference);
    // Frames include the root, so up to kMaxDepth entity texts can be nested.
    if (frames.size() > kMaxDepth)
        return fail("entità parametro annidate oltre " + std::to_string(kMaxDepth) + " livelli: " + reference);
    // Charged on each expansion, so the same entity referenced many times spends its size each
    // time.
    if (!budget.spend(it->second.text.size()))
        return fail(budget.refusal(reference));
    f().i = at + reference.size();
    // The frame's entity is the map's own key, which lives as long as the map entry does.
    frames.push_back({it->second.text, 0, it->first});
    return true;
}

bool XmlDtd::Reading::comment()
{
    // The first "--" after "<!--" must be the start of "-->"; in "<!-- a -- b -->" it is not, so
    // the comment is refused.
    const std::size_t e = f().text.find("--", f().i);
    if (e == std::string_view::npos)
        return fail("commento non chiuso");
    f().i = e;
    if (!take("-->"))
        return fail("'--' dentro un commento");
    return true;
}

bool XmlDtd::Reading::instruction()
{
    const std::size_t at = f().i;
    const std::string_view target = name();
    if (target.empty() ||
        (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')) {
        f().i = at;
        return fail("istruzione di elaborazione non valida");
    }
    const std::size_t e = f().text.find("?>", f().i);
    // Data may follow the target only after a blank; "<?t?>" has none and passes because e equals
    // the cursor.
    if (e == std::string_view::npos || (e > f().i && !blanks()))
        return fail("istruzione di elaborazione non valida");
    f().i = e + 2;
    return true;
}

bool XmlDtd::Reading::elementDecl()
{
    if (!blanks() || name().empty() || !blanks() || !contentSpec())
        return fail("dichiarazione ELEMENT non valida");
    blanks();
    return take(">") || fail("dichiarazione ELEMENT non valida");
}

// Takes EMPTY, ANY, mixed content or element content.
bool XmlDtd::Reading::contentSpec()
{
    if (take("EMPTY") || take("ANY"))
        return true;
    if (!take("("))
        return false;
    blanks();
    if (take("#PCDATA")) {
        // Mixed content: (#PCDATA) or (#PCDATA | a | b)*
        bool names = false;
        for (;;) {
            blanks();
            if (take(")"))
                return names ? take("*") : (take("*"), true);
            if (!take("|"))
                return false;
            blanks();
            if (name().empty())
                return false;
            names = true;
        }
    }
    // Element content: nested choices and sequences, kept on a stack of their separators.
    std::vector<char> groups{0};
    for (;;) {
        blanks();
        if (take("(")) {
            groups.push_back(0);
            continue;
        }
        if (name().empty())
            return false;
        for (;;) {
            if (peek() == '?' || peek() == '*' || peek() == '+')
                ++f().i;
            blanks();
            const char c = peek();
            if (c == ')') {
                ++f().i;
                groups.pop_back();
                if (groups.empty()) {
                    if (peek() == '?' || peek() == '*' || peek() == '+')
                        ++f().i;
                    return true;
                }
                // Goes round again to take an occurrence mark on the group just closed, and then
                // its separator or ')'.
                continue;
            }
            if ((c != '|' && c != ',') || (groups.back() != 0 && groups.back() != c))
                return false;
            groups.back() = c;
            ++f().i;
            break;
        }
    }
}

bool XmlDtd::Reading::attlistDecl()
{
    const char* const invalid = "dichiarazione ATTLIST non valida";
    if (!blanks())
        return fail(invalid);
    const std::string element(name());
    if (element.empty())
        return fail(invalid);
    for (;;) {
        // Each attribute needs a blank before it; '>' may end the list with or without one.
        const bool blank = blanks();
        if (take(">"))
            return true;
        const std::string_view attribute = name();
        if (!blank || attribute.empty() || !blanks())
            return fail(invalid);
        AttributeDecl d;
        d.name = attribute;
        if (!attributeType(d.cdata) || !blanks())
            return fail(invalid);
        if (take("#REQUIRED") || take("#IMPLIED")) {
            // no default
        } else {
            // "#FIXED" must be followed by a blank and then a literal; with neither keyword, the
            // literal follows directly.
            if (take("#FIXED") && !blanks())
                return fail(invalid);
            const std::size_t at = f().i;
            std::string_view raw;
            if (!quoted(raw))
                return fail(invalid);
            std::string why;
            std::size_t in = 0;
            if (!dtd.appendValue(raw, budget, d.value, why, in)) {
                // Points at the offending byte: the literal's position, plus one for the quote,
                // plus its index inside raw.
                f().i = at + 1 + in;
                return fail(why);
            }
            // A default is normalised as a value in a tag would be, so defaults and written values
            // compare alike.
            if (!d.cdata)
                collapseBlanks(d.value);
            d.hasDefault = true;
        }
        // The first declaration of an attribute binds; later ones are passed over.
        auto& list = dtd.m_attributes[element];
        if (std::none_of(list.begin(), list.end(), [&](const AttributeDecl& o) { return o.name == d.name; }))
            list.push_back(std::move(d));
    }
}

// Enumerations and every type but CDATA leave cdata false.
bool XmlDtd::Reading::attributeType(bool& cdata)
{
    cdata = false;
    if (peek() == '(') {
        // An enumeration of name tokens.
        for (;;) {
            // Steps past the '(' on the first pass and past each '|' after that.
            ++f().i;
            blanks();
            if (name(true).empty())
                return false;
            blanks();
            if (take(")"))
                return true;
            if (peek() != '|')
                return false;
        }
    }
    const std::size_t n = nameRun(f().text, f().i);
    const std::string_view type = f().text.substr(f().i, n);
    if (std::none_of(std::begin(kAttributeTypes), std::end(kAttributeTypes),
                     [type](std::string_view t) { return type == t; }))
        return false; // the fault is where the type begins
    f().i += n;
    if (type == "CDATA") {
        cdata = true;
        return true;
    }
    if (type == "NOTATION") {
        if (!blanks() || peek() != '(')
            return false;
        for (;;) {
            ++f().i;
            blanks();
            // NOTATION lists hold names, whereas enumerations accept name tokens.
            if (name().empty())
                return false;
            blanks();
            if (take(")"))
                return true;
            if (peek() != '|')
                return false;
        }
    }
    return true;
}

bool XmlDtd::Reading::entityDecl()
{
    const char* const invalid = "dichiarazione ENTITY non valida";
    if (!blanks())
        return fail(invalid);
    // A '%' after the keyword marks a parameter entity and must be followed by a blank.
    const bool parameter = take("%");
    if (parameter && !blanks())
        return fail(invalid);
    const std::string entityName(name());
    if (entityName.empty() || !blanks())
        return fail(invalid);
    Entity e;
    const std::size_t literalAt = f().i;
    std::string_view raw;
    if (quoted(raw)) {
        // literalAt + 1 is where raw's first byte stands in the current text, so faults can point
        // inside the literal.
        if (!entityValue(raw, literalAt + 1, e.text))
            return false;
    } else {
        if (!externalId(false, e.systemId))
            return false;
        e.external = true;
        const bool blank = blanks();
        // NDATA is allowed only for general entities and only after a blank.
        if (!parameter && blank && take("NDATA")) {
            if (!blanks() || name().empty())
                return fail(invalid);
            e.unparsed = true;
        }
    }
    blanks();
    if (!take(">"))
        return fail(invalid);
    // The first declaration of an entity binds; the predefined ones keep their meaning.
    auto& table = parameter ? dtd.m_parameters : dtd.m_entities;
    // Redeclaring a predefined general entity such as amp is dropped; try_emplace keeps the first
    // declaration of any name.
    if (parameter || !predefinedEntity(entityName))
        table.try_emplace(entityName, std::move(e));
    return true;
}

bool XmlDtd::Reading::entityValue(std::string_view raw, std::size_t from, std::string& out)
{
    // Character references are replaced now; references to general entities stay as they are,
    // to be expanded where the entity is used.
    const auto failAt = [this, from](std::size_t i, std::string text) {
        // Moves the cursor to the fault's place in the current text, so fail() reports it there.
        f().i = from + i;
        return fail(std::move(text));
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // A parameter reference inside a literal in the internal subset is refused.
        if (c == '%') {
            return failAt(i, "riferimento a un'entità parametro dentro una dichiarazione della DTD interna");
        }
        if (c != '&') {
            out += c;
            continue;
        }
        // Example: "a&#65;&b;" becomes "aA&b;", the character reference replaced and the named one
        // copied through ';'.
        const Reference ref = readReference(raw, i);
        switch (ref.kind) {
        case Reference::Kind::NotOne:
            return failAt(i, "'&' non seguito da un'entità");
        case Reference::Kind::BadCharacter:
            return failAt(i, "riferimento a carattere non valido &" + std::string(ref.name) + ";");
        case Reference::Kind::Character:
            text::appendUtf8(out, ref.code);
            break;
        case Reference::Kind::Named:
            out.append(raw.substr(i, ref.end + 1 - i));
            break;
        }
        // ref.end is the reference's last byte; the loop's ++i moves past it.
        i = ref.end;
    }
    return true;
}

bool XmlDtd::Reading::notationDecl()
{
    const char* const invalid = "dichiarazione NOTATION non valida";
    std::string systemId;
    if (!blanks() || name().empty() || !blanks())
        return fail(invalid);
    // systemOptional: a notation may name only a public identifier.
    if (!externalId(true, systemId))
        return false;
    blanks();
    return take(">") || fail(invalid);
}

bool XmlDtd::Reading::externalId(bool systemOptional, std::string& systemId)
{
    const char* const invalid = "identificatore esterno non valido";
    std::string_view literal;
    if (take("SYSTEM")) {
        if (!blanks() || !quoted(literal))
            return fail(invalid);
        // systemId keeps the identifier as written, for use in messages.
        systemId = "SYSTEM \"" + std::string(literal) + "\"";
        return true;
    }
    if (!take("PUBLIC") || !blanks())
        return fail(invalid);
    const std::size_t at = f().i;
    if (!quoted(literal))
        return fail(invalid);
    // Only the characters XML allows in a public identifier are accepted; otherwise the fault
    // points at the literal.
    const bool pubidChars = std::all_of(literal.begin(), literal.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\n' ||
               std::string_view("-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
    });
    if (!pubidChars) {
        f().i = at;
        return fail(invalid);
    }
    systemId = "PUBLIC \"" + std::string(literal) + "\"";
    // A system literal is tried after the public one; when none follows, the cursor goes back so
    // the blank is left for the caller, such as the NDATA check.
    const std::size_t before = f().i;
    const bool blank = blanks();
    std::string_view system;
    if (blank && quoted(system)) {
        systemId += " \"" + std::string(system) + "\"";
        return true;
    }
    f().i = before;
    return systemOptional || fail(invalid);
}

const XmlDtd::Entity* XmlDtd::entity(std::string_view name) const
{
    // Builds a std::string key for each lookup.
    const auto it = m_entities.find(std::string(name));
    return it == m_entities.end() ? nullptr : &it->second;
}

const std::vector<XmlDtd::AttributeDecl>* XmlDtd::attributesOf(std::string_view element) const
{
    // Returns early when nothing is declared, skipping the key allocation.
    if (m_attributes.empty())
        return nullptr;
    const auto it = m_attributes.find(std::string(element));
    return it == m_attributes.end() ? nullptr : &it->second;
}

bool XmlDtd::appendValue(std::string_view raw, XmlExpansionBudget& budget, std::string& out, std::string& fault,
                         std::size_t& at) const
{
    // Each top-level value starts with no open entities.
    std::vector<std::string_view> chain;
    return appendValueAt(raw, budget, out, fault, at, chain);
}

// Normalises "&name;" as a whole value, so a lone reference gets the same checks and
// predefined-entity handling as one written in a tag; the fault offset is dropped.
bool XmlDtd::appendInValue(std::string_view name, XmlExpansionBudget& budget, std::string& out,
                           std::string& fault) const
{
    const std::string reference = "&" + std::string(name) + ";";
    std::size_t at = 0;
    std::vector<std::string_view> chain;
    std::string in = reference;
    return appendValueAt(in, budget, out, fault, at, chain);
}

// chain holds the names of the entities being expanded, as views into the texts that hold their
// references, and those texts outlive the recursion. Example: with e's text "a\tb", the value
// "x&e;" gives "xa b", while "&#9;" would leave a tab in place.
bool XmlDtd::appendValueAt(std::string_view raw, XmlExpansionBudget& budget, std::string& out, std::string& fault,
                           std::size_t& at, std::vector<std::string_view>& chain) const
{
    // XML's normalisation of a value: every blank a space, references replaced, the replacement
    // text of an entity normalised in turn (there a character reference's character stays).
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '<') {
            at = i;
            fault = "'<' nel valore di un attributo";
            return false;
        }
        if (c != '&') {
            out += isSpace(c) ? ' ' : c;
            continue;
        }
        // Set before reading the reference, so any fault about it points at its '&'.
        at = i;
        const Reference ref = readReference(raw, i);
        if (ref.kind == Reference::Kind::NotOne) {
            fault = "'&' non seguito da un'entità";
            return false;
        }
        if (ref.kind == Reference::Kind::BadCharacter) {
            fault = "riferimento a carattere non valido &" + std::string(ref.name) + ";";
            return false;
        }
        i = ref.end;
        if (ref.kind == Reference::Kind::Character) {
            text::appendUtf8(out, ref.code);
            continue;
        }
        // predefinedEntity gives that entity's character, or 0 when the name is not predefined.
        if (const char p = predefinedEntity(ref.name)) {
            out += p;
            continue;
        }
        const std::string reference = "&" + std::string(ref.name) + ";";
        const Entity* e = entity(ref.name);
        if (!e)
            fault = "entità sconosciuta " + reference;
        else if (e->unparsed)
            fault = "riferimento all'entità non analizzata " + reference;
        else if (e->external)
            fault = "riferimento all'entità esterna " + reference + " in un attributo";
        else if (std::find(chain.begin(), chain.end(), ref.name) != chain.end())
            fault = "riferimento ricorsivo all'entità " + reference;
        else if (chain.size() >= kMaxDepth)
            fault = "entità annidate oltre " + std::to_string(kMaxDepth) + " livelli: " + reference;
        else if (!budget.spend(e->text.size()))
            fault = budget.refusal(reference);
        if (!fault.empty())
            return false;
        chain.push_back(ref.name);
        std::size_t inner = 0;
        // The inner offset is dropped, so at stays on the outer reference that led to the fault.
        if (!appendValueAt(e->text, budget, out, fault, inner, chain)) {
            // The prefix is added only on return to the outermost call, so the message names the
            // top reference once.
            if (chain.size() == 1)
                fault = "nell'entità " + reference + ": " + fault;
            return false;
        }
        chain.pop_back();
    }
    return true;
}

// Works in place, treating only ' ' as a blank. Example: "  a   b " gives "a b": leading spaces
// are skipped while out is 0, repeated ones are skipped after a space, and the one trailing space
// is cut below.
void XmlDtd::collapseBlanks(std::string& value)
{
    std::size_t out = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == ' ' && (out == 0 || value[out - 1] == ' '))
            continue;
        value[out++] = value[i];
    }
    if (out > 0 && value[out - 1] == ' ')
        --out;
    value.resize(out);
}

} // namespace zs::engine
