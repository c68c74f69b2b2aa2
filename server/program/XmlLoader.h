#pragma once
// The XML loader every reader of the program's files uses: a size bound per file, never a wait on
// a FIFO or device, and the "Errore nel file …" text of a file that does not load, handed back to
// the caller (the settings store) or shown in a box (the loading XML, statistics, catalogs).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "xml/XmlDocument.h"

namespace zs::program {

class MessageService;

/// The title of the box that shows a file the loader could not read.
inline constexpr const char* kXmlErrorTitle = "Attenzione.";

/// Loads an XML file. Nothing for an empty name or a missing file (silently: `message` stays
/// empty); a file that does not parse, is not a regular file (FIFO, folder, device) or holds more
/// than `maxBytes` gives nothing and `message` says so ("Errore nel file …", the source excerpt
/// cut for a box); `refused` tells the last two apart. `failure`, when given, receives the load's
/// error.
std::optional<xml::Document> loadXmlFile(const std::filesystem::path& fileName, std::string& message,
                                         std::size_t maxBytes = 64u << 20, bool* refused = nullptr,
                                         xml::ParseError* failure = nullptr);

/// loadXmlFile, its message shown through `messages` (the critical icon, kXmlErrorTitle).
std::optional<xml::Document> CaricaXML(const std::filesystem::path& fileName, MessageService& messages,
                                       std::size_t maxBytes = 64u << 20, bool* refused = nullptr,
                                       xml::ParseError* failure = nullptr);

} // namespace zs::program
