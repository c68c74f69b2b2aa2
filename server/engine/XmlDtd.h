#pragma once
// The document type declaration of an XML data file as the import's reader (XmlPullReader)
// reads it: the internal subset's declarations checked as XML writes them, its attribute
// defaults and the value types that change a value, and its entities. Parameter entities are
// expanded where declarations may stand. What the reader never does is refused by name: an
// external DTD (unless the document says it is standalone) and a reference to an external
// entity are never fetched nor read from disk. Every expansion spends one budget
// (XmlExpansionBudget), so an entity that would grow without measure is refused.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zs::engine {

/// What entity references may expand to in one document, all together: 8 MiB, and 100 bytes
/// for each byte of the document read so far.
struct XmlExpansionBudget {
    static constexpr unsigned long long kFloor = 8ULL << 20;
    static constexpr unsigned long long kPerDocumentByte = 100;
    unsigned long long documentBytes = 0;
    unsigned long long expanded = 0;

    unsigned long long limit() const { return kFloor + kPerDocumentByte * documentBytes; }
    /// Counts `bytes` more; false once the whole is over the limit.
    [[nodiscard]] bool spend(std::size_t bytes)
    {
        expanded += bytes;
        return expanded <= limit();
    }
    std::string refusal(std::string_view reference) const;
};

class XmlDtd {
  public:
    struct Entity {
        std::string text;     ///< the replacement text of an internal one
        std::string systemId; ///< what an external one names
        bool external = false;
        bool unparsed = false; ///< NDATA: never referenced in content or values
    };
    struct AttributeDecl {
        std::string name;
        bool cdata = true; ///< other types' values are trimmed and their blanks collapsed
        bool hasDefault = false;
        std::string value; ///< the default, normalised as a value in a tag
    };
    struct Fault {
        std::size_t offset = 0; ///< into what read() was given
        std::string text;
    };
    /// Entities nested deeper than this in one another are refused.
    static constexpr std::size_t kMaxDepth = 32;

    enum class Extent { Whole, Partial, Malformed };
    /// How much of `text`, which begins with "<!DOCTYPE", the declaration takes: Whole with `end`
    /// at its closing '>'; Partial when it may go on past `text`; Malformed when no declaration
    /// goes on so (a stray '<', anything but blanks after the subset). Quoted strings, comments
    /// and instructions are passed whole, so no '>' or ']' inside them ends it.
    static Extent extent(std::string_view text, std::size_t& end);

    /// Reads `decl`, a whole "<!DOCTYPE … >" as it stands in the document (line ends read as
    /// line feeds). False with `fault` when XML refuses it or it asks for what is never read.
    [[nodiscard]] bool read(std::string_view decl, bool standalone, XmlExpansionBudget& budget, Fault& fault);

    /// The general entity `name`, or null when none is declared.
    const Entity* entity(std::string_view name) const;
    /// The declared attributes of `element`, or null.
    const std::vector<AttributeDecl>* attributesOf(std::string_view element) const;
    bool declaresAttributes() const { return !m_attributes.empty(); }

    /// Appends the value the reference to general entity `name` stands for in an attribute
    /// value (blanks as blanks, references expanded); false with `fault` when it is undeclared,
    /// external or unparsed, holds '<', nests too deep or in itself, or overspends.
    [[nodiscard]] bool appendInValue(std::string_view name, XmlExpansionBudget& budget, std::string& out,
                                     std::string& fault) const;
    /// Appends the normalised value of `raw`, an attribute value as it stands between its
    /// quotes (line ends read); false with `fault` and `at` (into raw) as appendInValue().
    [[nodiscard]] bool appendValue(std::string_view raw, XmlExpansionBudget& budget, std::string& out,
                                   std::string& fault, std::size_t& at) const;
    /// A value of a type other than CDATA: no leading or trailing blank, one between tokens.
    static void collapseBlanks(std::string& value);

  private:
    struct Reading;
    bool appendValueAt(std::string_view raw, XmlExpansionBudget& budget, std::string& out, std::string& fault,
                       std::size_t& at, std::vector<std::string_view>& chain) const;

    std::unordered_map<std::string, Entity> m_entities;
    std::unordered_map<std::string, Entity> m_parameters;
    std::unordered_map<std::string, std::vector<AttributeDecl>> m_attributes;
};

} // namespace zs::engine
