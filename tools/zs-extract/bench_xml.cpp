// zs-bench-xml <file> [rounds]: the import's streaming reader against expat on one data file.
// Both read the whole file and hand over the same things (each start tag with its attributes,
// each end tag, the text); the sums of their names', values' and texts' bytes are printed so
// that a reader skipping work shows. Prints both times (fastest of the rounds) and how many
// times as fast the reader is.

#include "engine/XmlPullReader.h"

#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
    unsigned long long elements = 0, bytes = 0;
};

bool readWithReader(const char* file, Tally& t)
{
    zs::engine::XmlPullReader r;
    if (!r.open(file))
        return false;
    for (;;) {
        switch (r.next()) {
        case zs::engine::XmlPullReader::Event::StartElement:
            ++t.elements;
            t.bytes += r.name().size();
            for (const auto& a : r.attributes())
                t.bytes += a.name.size() + a.value.size();
            break;
        case zs::engine::XmlPullReader::Event::EndElement:
            break;
        case zs::engine::XmlPullReader::Event::Text:
            t.bytes += r.text().size();
            break;
        case zs::engine::XmlPullReader::Event::EndOfDocument:
            return true;
        case zs::engine::XmlPullReader::Event::Error:
            std::fprintf(stderr, "reader: %s (line %d)\n", r.error().c_str(), r.errorLine());
            return false;
        }
    }
}

void XMLCALL expatStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto& t = *static_cast<Tally*>(data);
    ++t.elements;
    t.bytes += std::char_traits<char>::length(name);
    for (; *attributes; ++attributes)
        t.bytes += std::char_traits<char>::length(*attributes);
}
void XMLCALL expatEnd(void*, const XML_Char*) {}
void XMLCALL expatText(void* data, const XML_Char*, int length)
{
    static_cast<Tally*>(data)->bytes += static_cast<unsigned long long>(length);
}

bool readWithExpat(const char* file, Tally& t)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file, "rb"), &std::fclose);
    if (!f)
        return false;
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> p(XML_ParserCreate(nullptr), &XML_ParserFree);
    XML_SetUserData(p.get(), &t);
    XML_SetElementHandler(p.get(), expatStart, expatEnd);
    XML_SetCharacterDataHandler(p.get(), expatText);
    const int chunk = 256 * 1024; // the reader's own piece
    for (;;) {
        void* buf = XML_GetBuffer(p.get(), chunk);
        const std::size_t got = std::fread(buf, 1, chunk, f.get());
        const bool last = got < static_cast<std::size_t>(chunk);
        if (XML_ParseBuffer(p.get(), static_cast<int>(got), last) != XML_STATUS_OK) {
            std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(p.get())));
            return false;
        }
        if (last)
            return true;
    }
}

template <typename Read> double fastest(int rounds, Read read, const char* file, Tally& t)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        t = Tally{};
        const auto t0 = Clock::now();
        if (!read(file, t))
            std::exit(1);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zs-bench-xml <file> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    Tally ours, theirs;
    const double reader = fastest(rounds, readWithReader, argv[1], ours);
    const double expat = fastest(rounds, readWithExpat, argv[1], theirs);
    std::printf("reader      XmlPullReader %.3f s   expat %.3f s   %.2f times as fast as expat (goal >= 2.0); "
                "elements %llu/%llu, bytes %llu/%llu\n",
                reader, expat, expat / reader, ours.elements, theirs.elements, ours.bytes, theirs.bytes);
    return 0;
}
