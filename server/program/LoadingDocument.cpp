/*
 * Keeps the loaded XML document, starting as an empty "Estrattore" root; CreaDocumentoXML loads a
 * file into it.
 */
#include "program/LoadingDocument.h"

#include "program/XmlLoader.h"

namespace zs::program {

LoadingDocument::LoadingDocument(MessageService& messages)
    : m_messages(messages)
{
    m_document.createRoot("Estrattore");
}

void LoadingDocument::CreaDocumentoXML(const std::filesystem::path& fileName)
{
    if (auto doc = CaricaXML(fileName, m_messages)) {
        m_document = std::move(*doc);
        return;
    }
    // When loading fails, the previous document is dropped, not kept: an empty root replaces it.
    m_document = xml::Document();
    m_document.createRoot("Estrattore");
}

} // namespace zs::program
