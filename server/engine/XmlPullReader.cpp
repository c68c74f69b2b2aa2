/*
 * Reads an XML document as a stream of pull events (start and end elements, text, end of document,
 * error). The file is decoded piece by piece into one buffer, which is normalised, scanned at
 * m_pos and compacted once the consumed part reaches the chunk size. next() is the only entry
 * point: it first hands out a pending empty-element end and any replayed entity events, then
 * dispatches on the byte at m_pos to markup() or textRun(), looping past constructs that produce
 * no event. A document type declaration builds a shared Entities object, and entity references in
 * content are expanded by nested readers over their replacement text, with the resulting events
 * cached and replayed. The first failure is kept with its line and column, and every later call
 * returns Error.
 */
#include "engine/XmlPullReader.h"

#include "engine/XmlBytes.h"
#include "engine/XmlDecoder.h"
#include "engine/XmlDtd.h"

#include "text/Ascii.h"
#include "text/ByteWords.h"
#include "text/Cp1252.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace zs::engine {

using namespace xmlbytes;

namespace {

/// Whether `body`, what stands between "<?xml" and "?>", is an XML declaration: a version 1.x,
/// then an encoding and a standalone choice when they are there, in that order, each after a
/// blank and quoted. `encoding` and `standalone` get their values (empty when not there).
bool wellFormedDeclaration(std::string_view body, std::string_view& encoding, std::string_view& standalone)
{
    // Name/value pairs in the order written; their names, values and order are checked only after
    // the whole body is split.
    std::vector<std::pair<std::string_view, std::string_view>> items;
    std::size_t i = 0;
    const auto blanks = [&] {
        const std::size_t from = i;
        while (i < body.size() && isSpace(body[i]))
            ++i;
        return i > from;
    };
    // Each pair needs at least one blank before it, and blanks at the end are allowed: for "
    // version='1.0'" one pair is read, then the loop stops at the body's end.
    for (;;) {
        const bool blank = blanks();
        if (i == body.size())
            break;
        if (!blank)
            return false;
        const std::size_t nameStart = i;
        // Names take lowercase ASCII letters only; an empty or unknown name is caught later by the
        // order checks.
        while (i < body.size() && body[i] >= 'a' && body[i] <= 'z')
            ++i;
        const std::string_view name = body.substr(nameStart, i - nameStart);
        blanks();
        if (i >= body.size() || body[i] != '=')
            return false;
        ++i;
        blanks();
        if (i >= body.size() || (body[i] != '"' && body[i] != '\''))
            return false;
        // The value ends at the next quote of the same kind, so 'a"b' is one value holding a
        // double quote.
        const std::size_t close = body.find(body[i], i + 1);
        if (close == std::string_view::npos)
            return false;
        items.emplace_back(name, body.substr(i + 1, close - i - 1));
        i = close + 1;
    }
    const auto all = [](std::string_view v, bool (*ok)(char)) {
        return !v.empty() && std::all_of(v.begin(), v.end(), ok);
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto encodingChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    };
    std::size_t k = 0;
    const auto is = [&](std::string_view name) { return k < items.size() && items[k].first == name; };
    // The version must be "1." followed by at least one digit: "1.0" and "1.10" pass, while "1."
    // and "2.0" fail.
    if (!is("version") || items[k].second.substr(0, 2) != "1." || !all(items[k].second.substr(2), digit))
        return false;
    ++k;
    if (is("encoding")) {
        encoding = items[k].second;
        if (encoding.empty() || !letter(encoding[0]) || !all(encoding, encodingChar))
            return false;
        ++k;
    }
    if (is("standalone")) {
        standalone = items[k].second;
        if (standalone != "yes" && standalone != "no")
            return false;
        ++k;
    }
    // Any pair left over fails. For version, standalone, encoding, the standalone pair is taken at
    // k = 1, leaving k = 2 against 3 items, so the declaration is refused; a repeated or unknown
    // name fails the same way.
    return k == items.size();
}

} // namespace

/// The document's declarations and what their entities expand to, shared by the reader of the
/// document and those of its entities' replacement texts.
struct XmlPullReader::Entities {
    XmlDtd dtd;
    // One budget serves the document and every nested reader, so expansions inside entities count
    // against the same limit.
    XmlExpansionBudget budget;
    // An entity's events, worked out at its first reference in content and kept (a reader
    // handing them out holds the one it hands out too).
    std::unordered_map<std::string, std::shared_ptr<const ContentForm>> forms;
    // Pushed and popped around each nested reader: a name already on it marks a recursive
    // reference, and its size is the nesting depth checked against XmlDtd::kMaxDepth.
    std::vector<std::string> expanding; // the entities whose replacement text is being read
};

/// What a reference to an entity in content stands for: text alone, or events with markup.
struct XmlPullReader::ContentForm {
    // One recorded event of a nested reader, with only the fields its kind uses filled in.
    struct Item {
        Event event;
        std::string name;                  // StartElement, EndElement
        std::vector<Attribute> attributes; // StartElement
        std::string text;                  // Text
    };
    // Set once a StartElement was recorded; only then are the items replayed, otherwise the text
    // is appended in place.
    bool markup = false;
    std::string text;      // without markup: all of its characters
    std::size_t bytes = 0; // what one reference spends of the budget
    std::vector<Item> items;
};

// A chunk below 64 bytes is raised to 64. The chunk is passed to the decoder, and compact() drops
// consumed text only once m_pos reaches it.
XmlPullReader::XmlPullReader(std::size_t chunkBytes)
    : m_chunk(std::max<std::size_t>(chunkBytes, 64))
{}

// Reads an entity's replacement text, which is whole in the buffer: m_eof makes fill() return
// false at once, and without a decoder, m_fragment is what lets next() run. Sharing the outer
// reader's Entities gives it the same declarations, budget, cache and expansion stack.
XmlPullReader::XmlPullReader(std::string replacement, std::shared_ptr<Entities> entities)
    : m_chunk(std::string::npos) // all of it is there: nothing is dropped
    , m_buf(std::move(replacement))
    , m_entities(std::move(entities))
    , m_fragment(true)
{
    // With m_atStart false, an XML declaration in the replacement text is refused. With m_reading
    // true, errors get a line and column counted within that text.
    m_atStart = false;
    m_reading = true;
    m_eof = true;
    m_rootSeen = true; // so no document type declaration either
}

XmlPullReader::~XmlPullReader() = default;

// Must succeed before next() does anything but return Error. m_reading is set only on success, so
// a failure to open carries no line or column.
bool XmlPullReader::open(const std::filesystem::path& file)
{
    m_decoder = std::make_unique<XmlDecoder>();
    std::string why;
    if (!m_decoder->open(file, m_chunk, why))
        return fail(why);
    m_reading = true;
    return true;
}

bool XmlPullReader::fail(const std::string& text)
{
    return failAt(m_pos, text);
}

// Only the first failure is kept. The line is the lines in dropped text plus those in the buffer
// before pos, plus one. The column counts characters after the last line feed before pos; when the
// buffer holds none, it continues the column carried over by compact().
bool XmlPullReader::failAt(std::size_t pos, const std::string& text)
{
    if (!m_failed) {
        m_failed = true;
        m_error = text;
        if (m_reading) {
            const std::string_view before(m_buf.data(), std::min(pos, m_buf.size()));
            const std::size_t lf = before.rfind('\n');
            m_errorLine = static_cast<int>(m_linesBefore + static_cast<long long>(countLines(before)) + 1);
            m_errorColumn = static_cast<int>((lf == std::string_view::npos ? m_columnBefore + characters(before)
                                                                           : characters(before.substr(lf + 1))) +
                                             1);
        }
    }
    return false;
}

// Meaningful only for a view into this reader's m_buf, and only until the buffer grows or is
// compacted, since both can move its bytes.
std::size_t XmlPullReader::offsetOf(std::string_view inBuffer, std::size_t i) const
{
    return static_cast<std::size_t>(inBuffer.data() - m_buf.data()) + i;
}

// Appends at least one decoded byte, or returns false at end of input or on failure. The limit on
// unread text bounds the buffer: a token longer than kMaxToken can never complete, so reading
// stops instead of growing without end.
bool XmlPullReader::fill()
{
    if (m_eof || m_failed)
        return false;
    if (m_buf.size() - m_pos > kMaxToken)
        return fail("elemento o testo più lungo di " + std::to_string(kMaxToken / (1024 * 1024)) + " MB");
    const std::size_t before = m_buf.size();
    std::string error;
    // A piece may end inside a character (or be the line feed of a CR LF): read on until
    // something is decoded or the file ends.
    while (m_buf.size() == before) {
        if (m_decoder->atEnd()) {
            m_eof = true;
            return false;
        }
        const std::size_t from = m_buf.size();
        const bool decoded = m_decoder->decode(m_buf, m_chunk, error);
        // Normalised before the decode result is checked, so text decoded ahead of a bad byte is
        // still vetted and counted in the error's line.
        if (!normalise(from))
            return false;
        if (!decoded)
            return failAt(m_buf.size(), error); // the line of a bad byte is where the decoded text ends
        // A last piece that decoded to nothing, or that normalise() emptied, counts as end of
        // input.
        if (m_buf.size() == from && m_decoder->atEnd()) {
            m_eof = true;
            return false;
        }
    }
    // The budget's document size follows all text decoded so far, the dropped part included.
    if (m_entities)
        m_entities->budget.documentBytes = m_droppedBytes + m_buf.size();
    return true;
}
// Works in place from `from`, with the write position out never ahead of the read position i, so
// removing a byte shifts the rest left. "a\r\nb" and "a\rb" both become "a\nb"; a piece ending
// "a\r" becomes "a\n" and sets m_crEnded, so a '\n' opening the next piece is skipped.
bool XmlPullReader::normalise(std::size_t from)
{
    // Every line end reads as a line feed (CR LF and a lone CR), markup and CDATA included, as
    // XML reads them; a CR that ends a piece takes the line feed that begins the next. No XML
    // text holds a control character other than tab, CR and LF (NUL included), in any encoding:
    // refused with its line, as the document reader refuses NUL.
    char* const b = m_buf.data();
    const std::size_t n = m_buf.size();
    std::size_t i = from, out = from;
    // std::exchange clears the flag whether or not the new piece starts with a line feed.
    if (std::exchange(m_crEnded, false) && i < n && b[i] == '\n')
        ++i;
    while (i < n) {
        // Eight bytes at a time while none can be below 0x20 (line feeds come once a line).
        std::size_t j = i;
        // j runs over allowed bytes, eight at a time while a word can hold none below 0x20, then
        // one by one; it stops at the end, at a CR or at another control byte.
        for (;;) {
            while (j + 8 <= n && !text::wordMayHoldBelow(text::loadWord(b + j), 0x20))
                j += 8;
            if (j >= n)
                break;
            const auto c = static_cast<unsigned char>(b[j]);
            if (c >= 0x20 || c == '\t' || c == '\n')
                ++j;
            else
                break;
        }
        // Until something has been removed, out equals i and the bytes are already in place.
        if (out != i)
            std::memmove(b + out, b + i, j - i);
        out += j - i;
        if (j >= n)
            break;
        if (b[j] == '\r') {
            b[out++] = '\n';
            i = j + 1;
            if (i < n && b[i] == '\n')
                ++i;
            else if (i == n)
                m_crEnded = true;
            continue;
        }
        const auto c = static_cast<unsigned char>(b[j]);
        // The buffer is cut at the refused byte, so the error's line and column count only the
        // accepted text before it.
        m_buf.resize(out);
        return failAt(out, c == 0 ? std::string("carattere NUL (byte 0) non ammesso")
                                  : "carattere di controllo (byte " + std::to_string(c) + ") non ammesso");
    }
    m_buf.resize(out);
    return true;
}

// Erases only once m_pos reaches m_chunk, so erasing happens once per chunk's worth of reading
// rather than once per event. The dropped text's lines, column after its last line feed and bytes
// are carried for failAt() and the budget. Only next() calls it, so offsets held within one
// construct stay valid.
void XmlPullReader::compact()
{
    if (m_pos < m_chunk)
        return;
    const std::string_view dropped(m_buf.data(), m_pos);
    m_linesBefore += static_cast<long long>(countLines(dropped));
    const std::size_t lf = dropped.rfind('\n');
    m_columnBefore =
        lf == std::string_view::npos ? m_columnBefore + characters(dropped) : characters(dropped.substr(lf + 1));
    m_droppedBytes += m_pos;
    m_buf.erase(0, m_pos);
    m_pos = 0;
}

// After a miss, only the newly read text is searched; npos means the input ended or fill() failed.
std::size_t XmlPullReader::find(char c, std::size_t from)
{
    for (;;) {
        const std::size_t i = m_buf.find(c, from);
        if (i != std::string::npos)
            return i;
        from = m_buf.size();
        if (!fill())
            return std::string::npos;
    }
}

// After a miss, the search resumes s.size() − 1 bytes before the old end, so a match split across
// pieces is found. For "]]>" with the buffer ending in "]]", the next search starts at those two
// bytes; the max keeps `from` from moving back.
std::size_t XmlPullReader::find(std::string_view s, std::size_t from)
{
    for (;;) {
        const std::size_t i = m_buf.find(s, from);
        if (i != std::string::npos)
            return i;
        from = std::max(from, m_buf.size() >= s.size() ? m_buf.size() - s.size() + 1 : 0);
        if (!fill())
            return std::string::npos;
    }
}

bool XmlPullReader::startsWith(std::string_view s)
{
    return startsWithAt(m_pos, s);
}

std::string_view XmlPullReader::localName() const
{
    const std::size_t colon = m_name.rfind(':');
    return colon == std::string::npos ? std::string_view(m_name) : std::string_view(m_name).substr(colon + 1);
}

// Text before the first special byte is copied in one piece. When a reference yields markup the
// run stops there, with m_stoppedAt set to the offset in raw just after the reference, so
// textRun() resumes there once the entity's events are out.
bool XmlPullReader::decodeEntities(std::string_view raw, std::string& out, bool attribute)
{
    const std::size_t first = firstSpecial(raw, attribute);
    if (first == std::string_view::npos) {
        out.append(raw);
        return true;
    }
    out.append(raw.substr(0, first));
    const unsigned char special = attribute ? kValueSpecial : kTextSpecial;
    for (std::size_t i = first; i < raw.size(); ++i) {
        const char c = raw[i];
        if (!(classOf(c) & special)) {
            out += c;
            continue;
        }
        switch (c) {
        case '&':
            if (!decodeReference(raw, i, out, attribute))
                return false;
            // decodeReference() set i to ref.end, which the loop's ++i would step past, so i + 1
            // is where the text after the reference starts.
            if (m_replay) {
                // An entity with markup: its events come next, then the text after it.
                m_stoppedAt = i + 1;
                return true;
            }
            break;
        // Text runs end before any '<', so only an attribute value reaches this.
        case '<':
            return failAt(offsetOf(raw, i), "'<' nel valore di un attributo");
        // A lone ']' or "]]" is ordinary text; only the full "]]>" is refused.
        case ']':
            if (raw.substr(i, 3) == "]]>")
                return failAt(offsetOf(raw, i), "']]>' nel testo");
            out += c;
            break;
        default:
            out += ' '; // in an attribute every line break and tab is a blank
        }
    }
    return true;
}

// Predefined entities are tried first, so they work without any DTD. Other names need a
// declaration, which exists only after doctype() has set m_entities. On success i becomes ref.end,
// and the caller's loop moves past it.
bool XmlPullReader::decodeReference(std::string_view raw, std::size_t& i, std::string& out, bool attribute)
{
    const Reference ref = readReference(raw, i);
    switch (ref.kind) {
    case Reference::Kind::NotOne:
        return failAt(offsetOf(raw, i), "'&' non seguito da un'entità");
    case Reference::Kind::BadCharacter:
        return failAt(offsetOf(raw, i), "riferimento a carattere non valido &" + std::string(ref.name) + ";");
    case Reference::Kind::Character:
        text::appendUtf8(out, ref.code);
        break;
    case Reference::Kind::Named:
        if (const char c = predefinedEntity(ref.name)) {
            out += c;
            break;
        }
        if (!m_entities || !m_entities->dtd.entity(ref.name))
            return failAt(offsetOf(raw, i), "entità sconosciuta &" + std::string(ref.name) + ";");
        // In a value, the DTD appends the entity's text using the shared budget; in content it may
        // yield markup, so it goes through expandInText().
        if (attribute) {
            std::string fault;
            if (!m_entities->dtd.appendInValue(ref.name, m_entities->budget, out, fault))
                return failAt(offsetOf(raw, i), fault);
        } else if (!expandInText(raw, i, ref.name, out)) {
            return false;
        }
        // An expansion can exceed kMaxToken even when the raw text did not, so the same limit is
        // applied to the result.
        if (out.size() > kMaxToken)
            return failAt(offsetOf(raw, i),
                          "elemento o testo più lungo di " + std::to_string(kMaxToken / (1024 * 1024)) + " MB");
        break;
    }
    i = ref.end;
    return true;
}

// Each reference spends the form's bytes, even when the form is cached, so many references to one
// small entity still add up. A form with markup sets m_replay, and next() hands out its items
// before reading on.
bool XmlPullReader::expandInText(std::string_view raw, std::size_t i, std::string_view name, std::string& out)
{
    std::string fault;
    std::shared_ptr<const ContentForm> form = contentForm(name, fault);
    if (!form)
        return failAt(offsetOf(raw, i), fault);
    if (!m_entities->budget.spend(form->bytes))
        return failAt(offsetOf(raw, i), m_entities->budget.refusal("&" + std::string(name) + ";"));
    if (form->markup) {
        m_replay = std::move(form);
        m_replayNext = 0;
    } else {
        out += form->text;
    }
    return true;
}

// Only successes are cached, so a refused entity is checked again at each reference. Unparsed,
// external, recursive and too deeply nested entities are refused in that order, before anything is
// read.
std::shared_ptr<const XmlPullReader::ContentForm> XmlPullReader::contentForm(std::string_view name, std::string& fault)
{
    Entities& en = *m_entities;
    const std::string key(name);
    if (const auto known = en.forms.find(key); known != en.forms.end())
        return known->second;
    const XmlDtd::Entity& e = *en.dtd.entity(name);
    const std::string reference = "&" + key + ";";
    if (e.unparsed)
        fault = "riferimento all'entità non analizzata " + reference;
    else if (e.external)
        fault = "entità esterna " + reference + " non letta (" + e.systemId + ")";
    else if (std::find(en.expanding.begin(), en.expanding.end(), key) != en.expanding.end())
        fault = "riferimento ricorsivo all'entità " + reference;
    else if (en.expanding.size() >= XmlDtd::kMaxDepth)
        fault = "entità annidate oltre " + std::to_string(XmlDtd::kMaxDepth) + " livelli: " + reference;
    if (!fault.empty())
        return nullptr;
    auto form = std::make_shared<ContentForm>();
    // Text with no '&', '<' or "]]>" needs no reader: its characters are the whole form.
    if (e.text.find_first_of("&<") == std::string::npos && e.text.find("]]>") == std::string::npos) {
        form->text = e.text; // plain characters, as most entities are
    } else {
        // The replacement text read as content by a reader of its own (nested entities nest
        // these readers, bounded by kMaxDepth).
        en.expanding.push_back(key);
        // The nested reader shares this Entities object, so its own references see the name just
        // pushed on the stack.
        XmlPullReader inner(e.text, m_entities);
        for (Event ev = inner.next(); ev != Event::EndOfDocument; ev = inner.next()) {
            if (ev == Event::Error) {
                fault = "nell'entità " + reference + ": " + inner.error();
                // Popped on the error path too; otherwise the name would stay on the stack and
                // later references would read as recursive.
                en.expanding.pop_back();
                return nullptr;
            }
            // The nested reader refuses unmatched and unclosed tags, so every recorded end follows
            // its own start.
            ContentForm::Item item{ev, {}, {}, {}};
            if (ev == Event::Text) {
                item.text = inner.text();
                form->text += item.text;
                form->bytes += item.text.size();
            } else {
                item.name = inner.name();
                form->bytes += item.name.size();
            }
            if (ev == Event::StartElement) {
                form->markup = true;
                for (const Attribute& a : inner.attributes()) {
                    item.attributes.push_back(a);
                    form->bytes += a.name.size() + a.value.size();
                }
            }
            form->items.push_back(std::move(item));
        }
        en.expanding.pop_back();
    }
    // Without markup, a reference spends exactly its text's length; with markup, it spends the sum
    // of texts, names, attribute names and values counted above.
    if (!form->markup)
        form->bytes = form->text.size();
    en.forms.emplace(key, form);
    return form;
}

// Sets the same state a parsed event would set, and returns nullopt, clearing m_replay, once every
// item is out. Starts and ends update m_open, so the document's own tags around them still match:
// an entity "<b>x</b>" pushes and pops "b" inside the enclosing element.
std::optional<XmlPullReader::Event> XmlPullReader::replayed()
{
    if (m_replayNext >= m_replay->items.size()) {
        m_replay.reset();
        return std::nullopt;
    }
    const ContentForm::Item& item = m_replay->items[m_replayNext++];
    switch (item.event) {
    case Event::StartElement:
        m_open.push_back(item.name);
        m_name = item.name;
        // Attribute slots only grow; m_attributeCount tells how many belong to this element.
        m_attributeCount = item.attributes.size();
        if (m_attributes.size() < m_attributeCount)
            m_attributes.resize(m_attributeCount);
        std::copy(item.attributes.begin(), item.attributes.end(), m_attributes.begin());
        break;
    case Event::EndElement:
        m_name = std::move(m_open.back());
        m_open.pop_back();
        break;
    default:
        m_text = item.text;
    }
    return item.event;
}

// Returns the index of the '>' closing the tag at m_pos, reading more as needed; a '>' inside a
// quoted value does not count, so for <a t='x>y'> the last '>' is returned. Failures return npos
// through the comma operator, with the error already set.
std::size_t XmlPullReader::tagEnd()
{
    // A start tag ends at the first '>' outside quotes.
    std::size_t i = m_pos + 1;
    char quote = 0;
    for (;;) {
        if (i >= m_buf.size() && !fill())
            return fail("tag non chiuso"), std::string::npos;
        if (quote) {
            // A value is skipped whole up to its closing quote.
            const void* q = std::memchr(m_buf.data() + i, quote, m_buf.size() - i);
            if (!q) {
                i = m_buf.size();
                continue;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(q) - m_buf.data()) + 1;
            quote = 0;
            continue;
        }
        // Names and blanks up to the next quote, '>' or '<'.
        const std::size_t n = m_buf.size();
        while (i < n && !(classOf(m_buf[i]) & kTagStop))
            ++i;
        // The scan reached the buffer's end, so the next pass fetches more.
        if (i >= n)
            continue;
        const char c = m_buf[i];
        if (c == '>')
            return i;
        if (c == '<')
            return failAt(i, "'<' dentro un tag"), std::string::npos;
        quote = c;
        ++i;
    }
}

// The view spans m_pos + 1 to the '>' and is taken only after tagEnd(), since filling may move the
// buffer. For <a x='1'/> the view is "a x='1'"; the trailing '/' sets m_pendingEnd, so the next
// call returns the matching end without reading.
XmlPullReader::Event XmlPullReader::startTag()
{
    const std::size_t end = tagEnd();
    if (end == std::string::npos)
        return Event::Error;
    std::string_view tag(m_buf.data() + m_pos + 1, end - m_pos - 1);
    bool empty = false;
    if (!tag.empty() && tag.back() == '/') {
        empty = true;
        tag.remove_suffix(1);
    }
    std::size_t i = 0;
    while (i < tag.size() && !isSpace(tag[i]))
        ++i;
    if (i == 0)
        return fail("nome di elemento mancante"), Event::Error;
    std::string name(tag.substr(0, i));
    if (!isName(name))
        return failAt(m_pos + 1, "nome di elemento non valido: " + name), Event::Error;
    if (!readAttributes(tag, i, name))
        return Event::Error;
    // Declared defaults are applied only after the written attributes are read and checked.
    if (m_entities && m_entities->dtd.declaresAttributes())
        applyDeclaredAttributes(name);
    // With nothing open and a root already seen, this is a second root; a fragment may hold any
    // number of top-level elements.
    if (m_open.empty() && m_rootSeen && !m_fragment)
        return fail("più di un elemento radice"), Event::Error;
    m_rootSeen = true;
    m_open.push_back(name);
    m_name = std::move(name);
    m_pos = end + 1;
    m_pendingEnd = empty;
    return Event::StartElement;
}

// i starts just after the element name. Slots in m_attributes are reused from tag to tag, and
// m_attributeCount counts those filled, so slots past the count may hold an earlier tag's
// attributes.
bool XmlPullReader::readAttributes(std::string_view tag, std::size_t i, const std::string& element)
{
    // The attributes' strings keep their storage from one tag to the next.
    m_attributeCount = 0;
    for (;;) {
        const std::size_t blank = i;
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        if (i >= tag.size())
            return true;
        if (i == blank)
            return failAt(offsetOf(tag, i), "manca uno spazio prima dell'attributo nell'elemento " + element);
        // The name is read and checked in one pass while it is ASCII (as names mostly are).
        const std::size_t nameStart = i;
        while (i < tag.size() && (classOf(tag[i]) & kNameChar))
            ++i;
        // checked holds when the name is non-empty, every byte is an ASCII name byte and the first
        // can start a name; isName() is then skipped.
        bool checked = i > nameStart && (classOf(tag[nameStart]) & kNameStart);
        // A byte that neither continues nor ends a name extends the name to the next ending byte,
        // leaving it for isName() to judge.
        if (i < tag.size() && !(classOf(tag[i]) & kNameEnd)) {
            checked = false;
            while (i < tag.size() && !(classOf(tag[i]) & kNameEnd))
                ++i;
        }
        if (m_attributeCount == m_attributes.size())
            m_attributes.emplace_back();
        Attribute& a = m_attributes[m_attributeCount];
        a.name.assign(tag.substr(nameStart, i - nameStart));
        a.value.clear();
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        if (a.name.empty() || i >= tag.size() || tag[i] != '=')
            return failAt(offsetOf(tag, nameStart), "attributo senza valore nell'elemento " + element);
        if (!checked && !isName(a.name))
            return failAt(offsetOf(tag, nameStart), "nome di attributo non valido: " + a.name);
        // Each name is compared with every earlier attribute of this tag, so n attributes take
        // about n²/2 comparisons.
        for (std::size_t k = 0; k < m_attributeCount; ++k)
            if (m_attributes[k].name == a.name)
                return failAt(offsetOf(tag, nameStart), "attributo " + a.name + " ripetuto nell'elemento " + element);
        ++i;
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
            return failAt(offsetOf(tag, nameStart), "valore dell'attributo " + a.name + " senza virgolette");
        const std::size_t close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos)
            return failAt(offsetOf(tag, nameStart), "valore dell'attributo " + a.name + " non chiuso");
        if (!decodeEntities(tag.substr(i + 1, close - i - 1), a.value, true))
            return false;
        i = close + 1;
        ++m_attributeCount;
    }
}

// Defaults are appended after the written attributes in declaration order; a declared attribute
// that is absent and has no default stays absent.
void XmlPullReader::applyDeclaredAttributes(const std::string& element)
{
    // A declared default stands for an attribute the tag leaves out; a value of a type other
    // than CDATA is read as tokens.
    const auto* declared = m_entities->dtd.attributesOf(element);
    if (!declared)
        return;
    for (const XmlDtd::AttributeDecl& d : *declared) {
        const auto present =
            std::find_if(m_attributes.begin(), m_attributes.begin() + static_cast<long>(m_attributeCount),
                         [&d](const Attribute& a) { return a.name == d.name; });
        if (present != m_attributes.begin() + static_cast<long>(m_attributeCount)) {
            if (!d.cdata)
                XmlDtd::collapseBlanks(present->value);
        } else if (d.hasDefault) {
            if (m_attributeCount == m_attributes.size())
                m_attributes.emplace_back();
            m_attributes[m_attributeCount].name = d.name;
            m_attributes[m_attributeCount].value = d.value;
            ++m_attributeCount;
        }
    }
}

// Trailing blanks are dropped, so "</a >" closes a. The name must equal the innermost open
// element, which moves into m_name.
XmlPullReader::Event XmlPullReader::endTag()
{
    const std::size_t end = find('>', m_pos + 2);
    if (end == std::string::npos)
        return fail("tag di chiusura non chiuso"), Event::Error;
    const std::string_view name =
        text::trimRight(std::string_view(m_buf.data() + m_pos + 2, end - m_pos - 2), " \t\n\r");
    if (m_open.empty())
        return fail("tag di chiusura </" + std::string(name) + "> senza apertura"), Event::Error;
    if (name != m_open.back())
        return fail("tag di chiusura </" + std::string(name) + "> inatteso: atteso </" + m_open.back() + ">"),
               Event::Error;
    m_name = std::move(m_open.back());
    m_open.pop_back();
    m_pos = end + 1;
    return Event::EndElement;
}

// Produces no event on success: the nullopt lets next() read on. Only next()'s first pass can pass
// atStart true, so a declaration after anything, even one blank, is refused. Other targets equal
// to "xml" in any letter case are refused too.
std::optional<XmlPullReader::Event> XmlPullReader::processingInstruction(bool atStart)
{
    const std::size_t e = find("?>", m_pos + 2);
    if (e == std::string::npos)
        return fail("istruzione di elaborazione non chiusa"), Event::Error;
    const std::string_view body(m_buf.data() + m_pos + 2, e - m_pos - 2);
    std::size_t t = 0;
    while (t < body.size() && !isSpace(body[t]))
        ++t;
    const std::string_view target = body.substr(0, t);
    if (target == "xml") {
        // The XML declaration, only as the document's first characters.
        if (!atStart)
            return fail("dichiarazione XML non all'inizio del documento"), Event::Error;
        std::string_view encoding, standalone;
        if (!wellFormedDeclaration(body.substr(3), encoding, standalone))
            return fail("dichiarazione XML non valida"), Event::Error;
        // A declared encoding is checked against the one the decoder marked; a fragment reader has
        // no decoder and skips this.
        if (m_decoder && !encoding.empty() && !XmlDecoder::agrees(m_decoder->markedEncoding(), encoding))
            return fail("la codifica dichiarata " + std::string(encoding) +
                        " contraddice il segno d'ordine dei byte (" + m_decoder->markedEncoding() + ")"),
                   Event::Error;
        // Kept for doctype(), which passes it to the DTD reader.
        m_standalone = standalone == "yes";
    } else if (!isName(target) || text::equalsNoCase(target, "xml")) {
        return fail("nome di istruzione di elaborazione non valido: '" + std::string(target) + "'"), Event::Error;
    }
    m_pos = e + 2;
    return std::nullopt;
}

// The search starts after "<!--", and reading continues until the byte after "--" is present, so a
// "-->" split across pieces is still seen. "<!-- a -- b -->" fails at the first "--".
std::optional<XmlPullReader::Event> XmlPullReader::comment()
{
    // The first "--" ends a comment, and only '>' may follow it.
    const std::size_t e = find("--", m_pos + 4);
    if (e != std::string::npos)
        while (m_buf.size() < e + 3)
            if (!fill())
                break;
    if (e == std::string::npos || m_buf.size() < e + 3)
        return fail("commento non chiuso"), Event::Error;
    if (m_buf[e + 2] != '>')
        return failAt(e, "'--' dentro un commento"), Event::Error;
    m_pos = e + 3;
    return std::nullopt;
}

// 9 is the length of "<![CDATA[": the text up to "]]>" is handed out as it stands, with no
// reference expansion.
std::optional<XmlPullReader::Event> XmlPullReader::cdata()
{
    if (m_open.empty() && !m_fragment)
        return fail("sezione CDATA fuori dall'elemento radice"), Event::Error;
    const std::size_t e = find("]]>", m_pos + 9);
    if (e == std::string::npos)
        return fail("sezione CDATA non chiusa"), Event::Error;
    m_text.assign(m_buf, m_pos + 9, e - m_pos - 9);
    m_pos = e + 3;
    return Event::Text;
}

std::optional<XmlPullReader::Event> XmlPullReader::doctype()
{
    // A document type declaration, once and before the root.
    if (!startsWith("<!DOCTYPE") || m_rootSeen || std::exchange(m_doctypeSeen, true))
        return fail("dichiarazione non valida o fuori posto"), Event::Error;
    // Read on until all of it is there: each time as much again as there is, so that a long one
    // is scanned a few times, not once a piece.
    std::size_t e = 0;
    // Each pass asks XmlDtd::extent() about the declaration. On Partial, reading goes on until the
    // unread text doubles or input ends; any other answer reads nothing. A pass that gains no
    // bytes is an error. e ends as the offset, from m_pos, of the declaration's last character.
    for (;;) {
        const XmlDtd::Extent extent = XmlDtd::extent(std::string_view(m_buf).substr(m_pos), e);
        if (extent == XmlDtd::Extent::Whole)
            break;
        const std::size_t scanned = m_buf.size() - m_pos;
        bool more = extent == XmlDtd::Extent::Partial;
        while (more && m_buf.size() - m_pos < 2 * scanned)
            more = fill();
        if (m_buf.size() - m_pos == scanned)
            return fail("dichiarazione del tipo di documento non chiusa o non valida"), Event::Error;
    }
    e += m_pos;
    // In a document reader, m_entities is set only here, and the declaration is allowed once, so
    // references before it find no declarations.
    auto entities = std::make_shared<Entities>();
    entities->budget.documentBytes = m_droppedBytes + m_buf.size();
    XmlDtd::Fault fault;
    if (!entities->dtd.read(std::string_view(m_buf).substr(m_pos, e + 1 - m_pos), m_standalone, entities->budget,
                            fault))
        return failAt(m_pos + fault.offset, fault.text), Event::Error;
    m_entities = std::move(entities);
    m_pos = e + 1;
    return std::nullopt;
}

// Returns false both at end of input and when fill() fails; callers tell the two apart by
// m_failed.
bool XmlPullReader::startsWithAt(std::size_t i, std::string_view s)
{
    while (m_buf.size() < i + s.size())
        if (!fill())
            return false;
    return std::string_view(m_buf).substr(i, s.size()) == s;
}

std::optional<XmlPullReader::Event> XmlPullReader::markup(bool atStart)
{
    // A start tag, the commonest markup, skips the checks for the others.
    if (m_pos + 1 < m_buf.size()) {
        const char c = m_buf[m_pos + 1];
        if (c != '?' && c != '!' && c != '/')
            return startTag();
    }
    if (startsWith("<?"))
        return processingInstruction(atStart);
    if (startsWith("<!--"))
        return comment();
    if (startsWith("<![CDATA["))
        return cdata();
    // A false startsWith() may come from a failed fill(), so m_failed is checked before the next
    // prefix is tried, ending here with Error.
    if (m_failed)
        return Event::Error;
    if (startsWith("<!"))
        return doctype();
    if (m_failed)
        return Event::Error;
    if (startsWith("</"))
        return endTag();
    if (m_failed)
        return Event::Error;
    // Reached when the byte after '<' was not buffered at first and no prefix matched; startTag()
    // reads on and checks it.
    return startTag();
}

// Takes text from m_pos to the next '<', or to the end of input when there is none. Outside the
// root only blanks are allowed, and they are skipped with no event. Inside, when a reference
// yields markup, the text before it comes out first, then the entity's events, then the rest.
std::optional<XmlPullReader::Event> XmlPullReader::textRun()
{
    const std::size_t lt = find('<', m_pos);
    if (m_failed)
        return Event::Error;
    const std::size_t end = lt == std::string::npos ? m_buf.size() : lt;
    const std::string_view raw(m_buf.data() + m_pos, end - m_pos);
    if (m_open.empty() && !m_fragment) {
        if (!allSpace(raw))
            return fail("testo fuori dall'elemento radice"), Event::Error;
        m_pos = end;
        return std::nullopt;
    }
    m_text.clear();
    m_stoppedAt = std::string::npos;
    if (!decodeEntities(raw, m_text, false))
        return Event::Error;
    m_pos = m_stoppedAt == std::string::npos ? end : m_pos + m_stoppedAt;
    // Also empty when a reference expands to nothing; the loop in next() then moves on.
    if (m_text.empty())
        return std::nullopt; // an entity's events come first
    return Event::Text;
}

XmlPullReader::Event XmlPullReader::endOfInput()
{
    if (m_failed)
        return Event::Error;
    if (!m_rootSeen)
        return fail("nessun elemento nel documento"), Event::Error;
    // Reports the innermost element still open.
    if (!m_open.empty())
        return fail("documento incompleto: manca </" + m_open.back() + ">"), Event::Error;
    // Later calls return EndOfDocument without reading.
    m_done = true;
    return Event::EndOfDocument;
}

XmlPullReader::Event XmlPullReader::next()
{
    if (m_failed || (!m_decoder && !m_fragment))
        return Event::Error;
    if (m_done)
        return Event::EndOfDocument;
    // An empty-element tag's end comes right after its start, before any replay or reading.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_name = std::move(m_open.back());
        m_open.pop_back();
        return Event::EndElement;
    }
    for (;;) {
        // Recorded entity events come out before any more reading; replayed() returns nullopt once
        // they are used up.
        if (m_replay)
            if (const std::optional<Event> e = replayed())
                return *e;
        // Compacting only here, between constructs, keeps every offset taken while reading one
        // construct valid.
        compact();
        // std::exchange clears the flag on the first pass, so only the input's very first
        // construct sees atStart.
        const bool atStart = std::exchange(m_atStart, false);
        if (m_pos >= m_buf.size() && !fill())
            return endOfInput();
        // nullopt means nothing to report: a comment, an instruction, a declaration, blanks
        // outside the root, or text waiting on a replay; the loop then reads the next construct.
        const std::optional<Event> e = m_buf[m_pos] == '<' ? markup(atStart) : textRun();
        if (e)
            return *e;
    }
}

} // namespace zs::engine
