#include "program/XmlLoader.h"

#include "program/MessageService.h"

#include <system_error>

namespace zs::program {

namespace {

/// The part of a source line a message box shows: a generated or hostile file on one long line
/// (markup without a blank to wrap at) would make the box as wide as the screen. The parser's
/// excerpt has the fault in its middle, so the middle is kept.
std::string boxExcerpt(const std::string& line)
{
    constexpr std::size_t kShown = 80;
    if (line.size() <= kShown)
        return line;
    auto continuation = [&line](std::size_t i) { return (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80; };
    std::size_t from = (line.size() - kShown) / 2, to = from + kShown;
    while (from > 0 && continuation(from))
        --from;
    while (to < line.size() && continuation(to))
        ++to;
    return (from > 0 ? "…" : "") + line.substr(from, to - from) + (to < line.size() ? "…" : "");
}

} // namespace

std::optional<xml::Document> loadXmlFile(const std::filesystem::path& fileName, std::string& message,
                                         std::size_t maxBytes, bool* refused, xml::ParseError* failure)
{
    message.clear();
    if (refused)
        *refused = false;
    std::error_code ec;
    // Nothing at the name (a dangling link included) is a missing file; anything else that is
    // there is read, or refused with a message: a FIFO or a device is never waited for.
    if (fileName.empty() || !std::filesystem::exists(fileName, ec))
        return std::nullopt;
    xml::ParseError err;
    auto doc = xml::Document::loadFile(fileName, &err, maxBytes);
    if (!doc) {
        if (refused)
            *refused = err.code == xml::Document::kRefused;
        if (failure)
            *failure = err;
        message = "Errore nel file " + fileName.string() + "\r\n" + "Codice errore :" + std::to_string(err.code) +
                  "\r\n" + "linea : " + std::to_string(err.line) + "\r\n" + err.reason + "\r\n" +
                  boxExcerpt(err.sourceLine);
        return std::nullopt;
    }
    return doc;
}

std::optional<xml::Document> CaricaXML(const std::filesystem::path& fileName, MessageService& messages,
                                       std::size_t maxBytes, bool* refused, xml::ParseError* failure)
{
    std::string message;
    auto doc = loadXmlFile(fileName, message, maxBytes, refused, failure);
    if (!message.empty())
        messages.show(message, MessageIcon::Critical, kXmlErrorTitle);
    return doc;
}

} // namespace zs::program
