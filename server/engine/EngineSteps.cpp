/*
 * Hosts the special steps that need more than the engine backend. Each step method builds its
 * helper (compaction, XML import, mail orders or stored package) from the shared Dependencies and
 * runs it for that single call. The constructor registers the link module each time an EngineSteps
 * is built.
 */
#include "engine/EngineSteps.h"

#include "dblink/LinkModule.h"
#include "engine/Compattazione.h"
#include "engine/DtsPackage.h"
#include "engine/ImportXml.h"
#include "program/ShellServices.h"

namespace zs::engine {

EngineSteps::EngineSteps(Dependencies deps)
    : UnconnectedEngineHost(deps.log)
    , m_deps(std::move(deps))
{
    dblink::registerLinkModule();
}

bool EngineSteps::CompattaDatabase(const std::string& file)
{
    Compattazione compattazione(m_deps.log, m_deps.settings, m_deps.yield, m_deps.askRetry);
    return compattazione.CompattaDatabase(file);
}

bool EngineSteps::ImportXmlStep(const xml::Element& step)
{
    ImportXml import(m_deps.log, m_deps.messages, m_deps.clock, m_deps.programFolder, m_deps.connection);
    import.setStop([&yield = m_deps.yield] { yield.yield();
}, m_deps.stopRequested);
return import.ImportXmlStep(step);
} // namespace zs::engine

bool EngineSteps::MailOrdersStep(const xml::Element& step)
{
    MailOrdini mail(m_deps.log, m_deps.yield, m_deps.connection, m_deps.mailSettings, m_deps.mailer,
                    m_deps.stopRequested);
    return mail.MailOrdersStep(step);
}

bool EngineSteps::ExecuteDtsStep(const xml::Element& step)
{
    DtsPackage package(m_deps.log, m_deps.messages, m_deps.connection);
    return package.ExecuteDtsStep(step);
}

} // namespace zs::engine
