/*
 * Checks the program log against a fake clock in a temporary folder. Each OutputResponse does two
 * things: it adds a node to the log's tree (text, colour, image, parent, expansion) and writes one
 * line to the day's file under log/. The logEntry cleaning turns any text, program or peer, into
 * one readable line for both. The fixture builds the DayLog before the ProgramLog that writes
 * through it. A test can then move the clock or set the DayLog's onError and see the effect in the
 * file and in the nodes.
 */
#include "program/ProgramLog.h"

#include "testsupport/TestEnv.h"
#include "time/Clock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zs::program;
using namespace std::string_literals;

namespace {

// Members are built in declaration order: the folder and the clock must exist before the DayLog
// that is given them, and the DayLog before the ProgramLog that is given it.
struct LogFixture : ::testing::Test {
    zs::test::TempDir dir;
    // A fixed starting instant makes every expected time stamp and file name below exact.
    zs::time::FakeClock clock{{2006, 6, 15, 9, 5, 7}};
    DayLog day{dir.path(), clock};
    ProgramLog log{day};
};

} // namespace

// A level 0 line is preceded by an empty CRLF line and a detail line is not. An error line carries
// ERRORE and two blanks after the colon. The è typed as UTF-8 in the source reaches the file as
// one code-page byte.
TEST_F(LogFixture, DayLogBytes)
{
    log.OutputResponse("Inizio estrazione", false, 0);
    log.OutputResponse("Passo è fallito", true, 1);
    clock.advanceSeconds(1);
    log.OutputResponse("Fine", false, 0);
    const std::string want = "\r\n15/06/2006 09:05:07   :Inizio estrazione\r\n"
                             "15/06/2006 09:05:07   :ERRORE  Passo \xE8 fallito\r\n"
                             "\r\n15/06/2006 09:05:08   :Fine\r\n";
    // The file name is the clock's year, month and day, two digits each, so a clock change of day
    // changes the file.
    EXPECT_EQ(zs::test::readFile(dir / "log/060615.log"), want);

    // a new file for a new day
    clock.set({2006, 6, 16, 0, 0, 1});
    // This WriteInLog call writes its line without the leading blank line, into the new day's
    // file, which holds only that line.
    log.WriteInLog("dopo mezzanotte", false, false);
    EXPECT_EQ(zs::test::readFile(dir / "log/060616.log"), "16/06/2006 00:00:01   :dopo mezzanotte\r\n");
}

// Level 0 starts a parent and level 1 lines hang under the latest one. An error at level 1 turns
// that parent red, gives it the error image and expands it.
TEST_F(LogFixture, ErrorDetailMarksItsParent)
{
    const auto top = log.OutputResponse("Passo", false, 0);
    const auto ok = log.OutputResponse("dettaglio", false, 1);
    EXPECT_EQ(log.node(top)->colour, kLogBlue);
    EXPECT_EQ(log.node(ok)->image, LogImage::Line);
    EXPECT_EQ(log.node(ok)->parent, top);

    const auto bad = log.OutputResponse("errore", true, 1);
    EXPECT_EQ(log.node(bad)->colour, kLogRed);
    EXPECT_EQ(log.node(bad)->image, LogImage::Error);
    EXPECT_EQ(log.node(top)->colour, kLogRed);
    EXPECT_EQ(log.node(top)->image, LogImage::Error);
    EXPECT_TRUE(log.node(top)->expanded);

    // a later ordinary detail leaves the parent red
    log.OutputResponse("altro", false, 1);
    EXPECT_EQ(log.node(top)->colour, kLogRed);

    // level 2 errors do not mark the parent, but expand it
    const auto top2 = log.OutputResponse("Passo 2", false, 0);
    // Two levels down, an error only expands the top line; its colour stays blue.
    log.OutputResponse("errore profondo", true, 2);
    EXPECT_EQ(log.node(top2)->colour, kLogBlue);
    EXPECT_TRUE(log.node(top2)->expanded);

    // an error top-level line leaves the previous one alone
    const auto top3 = log.OutputResponse("Passo 3", true, 0);
    EXPECT_EQ(log.node(top3)->image, LogImage::Error);
    EXPECT_EQ(log.node(top2)->colour, kLogBlue);
}

TEST_F(LogFixture, InitializeForgetsTheParent)
{
    log.OutputResponse("Passo", false, 0);
    // InitializeResponse empties the tree and drops the current parent; the file is not touched.
    log.InitializeResponse();
    EXPECT_TRUE(log.nodes().empty());
    EXPECT_FALSE(log.currentParent());
    // a detail line with no parent becomes a top-level line and still reaches the file
    const auto id = log.OutputResponse("orfano", false, 1);
    EXPECT_FALSE(log.node(id)->parent);
    EXPECT_NE(zs::test::readFile(dir / "log/060615.log").find("orfano"), std::string::npos);
    // setImage changes the image of a node already written.
    log.setImage(id, LogImage::Success);
    EXPECT_EQ(log.node(id)->image, LogImage::Success);
}

// A detail whose text equals its parent's gets the same leading blank line as a top-level line, so
// the file shows two identical blocks.
TEST_F(LogFixture, ChildEqualToParentGetsABlankLine)
{
    log.OutputResponse("uguale", false, 0);
    log.OutputResponse("uguale", false, 1);
    EXPECT_EQ(zs::test::readFile(dir / "log/060615.log"),
              "\r\n15/06/2006 09:05:07   :uguale\r\n\r\n15/06/2006 09:05:07   :uguale\r\n");
}

// A plain file standing where the log folder should be makes every file write fail.
TEST_F(LogFixture, WriteFailureIsReportedOnceAndNeverThrows)
{
    zs::test::writeFile(dir / "log", "a file where the folder should be");
    int reported = 0;
    // onError is called for the first failure only, the count below stays 1 over two writes, and
    // the tree still gets both nodes.
    day.onError = [&](const std::string&) { ++reported; };
    const auto id = log.OutputResponse("riga", true, 0);
    log.OutputResponse("riga 2", false, 1);
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(log.nodes().size(), 2u);
    EXPECT_NE(log.node(id), nullptr);
}

// logEntry rules: CRLF, LF and CR are all line ends. A run of line ends with the blanks around it
// becomes one space, and ends at the start or end are dropped. Tab stays, while other C0 bytes and
// DEL show as \xNN. Valid UTF-8 passes untouched, and any other byte is read in Windows-1252, with
// the unassigned ones escaped. C1 controls encoded in UTF-8 are escaped too.
TEST(LogEntry, ATextFromOutsideBecomesOneCleanLine)
{
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"plain text unchanged", "Errore nel passo", "Errore nel passo"},
        {"tab kept", "a\tb", "a\tb"},
        {"a multi-line reply joined, every line's words kept",
         "550-5.1.1 <x@example.it> unknown\r\n550-5.1.1 try again\r\n550 5.1.1 later\r\n",
         "550-5.1.1 <x@example.it> unknown 550-5.1.1 try again 550 5.1.1 later"},
        {"lone LF and lone CR are line ends too", "uno\ndue\rtre", "uno due tre"},
        {"blank lines are one break", "uno\r\n\r\n\r\ndue", "uno due"},
        {"blanks at the break are one", "uno \r\n due", "uno due"},
        {"a continuation's indent is the one blank", "uno\r\n\t  due", "uno due"},
        {"leading and trailing line ends go", "\r\nuno\r\n", "uno"},
        {"NUL, BEL, ESC and DEL shown",
         "a\0b\x07"
         "c\x1b[2J\x7f"s,
         "a\\x00b\\x07c\\x1b[2J\\x7f"},
        {"a title sequence", "\x1b]0;titolo\x07", "\\x1b]0;titolo\\x07"},
        {"other C0 bytes", "\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
        {"8-bit text untouched", "Passo \xC3\xA8 fallito", "Passo \xC3\xA8 fallito"},
        {"Windows-1252 punctuation read in the code page",
         "\x80uro \x93"
         "citazione\x94 \x85 \x9b",
         "\u20acuro \u201c"
         "citazione\u201d \u2026 \u203a"},
        {"UTF-8 and Windows-1252 bytes in one text", "citt\xC3\xA0: \x80 5", "citt\xC3\xA0: \u20ac 5"},
        {"the unassigned bytes shown", "a\x81\x8d\x8f\x90\x9d", "a\\x81\\x8d\\x8f\\x90\\x9d"},
        {"C1 controls written in UTF-8 shown", "\xC2\x9b[31m\xC2\x85", "\\x9b[31m\\x85"},
        {"a cut UTF-8 sequence read byte by byte", "\xE2\x82", "\u00e2\u201a"},
        {"an encoded surrogate read byte by byte", "\xED\xA0\x80", "\u00ed\u00a0\u20ac"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE puts the case's name on any failing expectation of this pass.
        EXPECT_EQ(logEntry(c.in), c.out);
    }
}

// OutputResponse, WriteInLog and OutputAside all clean their text the same way, for the node and
// for the file line alike.
TEST_F(LogFixture, EveryLineOfTheDayLogAndEveryNodeIsOneCleanEntry)
{
    // The s suffix keeps the embedded NUL; a plain literal would end the string there.
    const std::string reply = "550-5.1.1 primo\r\n550 5.1.1 secondo\0\x1b[31m\x07\r\n"s;
    const auto top = log.OutputResponse("Invio\r\nordini", false, 0);
    const auto detail = log.OutputResponse("Errore nell'invio email-" + reply, true, 1);
    log.WriteInLog("Body Email: riga 1\r\nriga 2\r\n", false, false);
    // OutputAside with true writes an ERRORE line preceded by the blank line, as a level 0 error
    // does.
    log.OutputAside("fuori\nrun", true);
    EXPECT_EQ(log.node(top)->text, "Invio ordini");
    EXPECT_EQ(log.node(detail)->text, "Errore nell'invio email-550-5.1.1 primo 550 5.1.1 secondo\\x00\\x1b[31m\\x07");
    const std::string want = "\r\n15/06/2006 09:05:07   :Invio ordini\r\n"
                             "15/06/2006 09:05:07   :ERRORE  Errore nell'invio email-550-5.1.1 primo 550 5.1.1 "
                             "secondo\\x00\\x1b[31m\\x07\r\n"
                             "15/06/2006 09:05:07   :Body Email: riga 1 riga 2\r\n"
                             "\r\n15/06/2006 09:05:07   :ERRORE  fuori run\r\n";
    EXPECT_EQ(zs::test::readFile(dir / "log/060615.log"), want);
}

// With LogLines, the breaks between items are kept as CRLF while each item is cleaned on its own;
// one item gives just that item and none gives the empty text.
TEST_F(LogFixture, AProgramTextOverSeveralLinesKeepsItsOwnBreaksAndCleansEachLine)
{
    const auto top = log.OutputResponse("Passo", false, 0);
    // The detail carries a peer's text: its line ends join, its controls show escaped.
    const auto id = log.OutputResponse(LogLines{{"Titolo", "dettaglio\r\ndel server\x1b"}}, true, 1);
    EXPECT_EQ(log.node(id)->text, "Titolo\r\ndettaglio del server\\x1b");
    EXPECT_EQ(log.node(id)->parent, top);
    EXPECT_EQ(log.node(top)->colour, kLogRed);
    EXPECT_EQ(logEntry(LogLines{{"uno"}}), "uno");
    EXPECT_EQ(logEntry(LogLines{}), "");
    EXPECT_EQ(zs::test::readFile(dir / "log/060615.log"), "\r\n15/06/2006 09:05:07   :Passo\r\n"
                                                          "15/06/2006 09:05:07   :ERRORE  Titolo\r\n"
                                                          "dettaglio del server\\x1b\r\n");
}

// The tree shows the code-page bytes as their UTF-8 characters. The file gets the original bytes
// back, the UTF-8 à becomes one code-page byte there, and the unassigned byte stays escaped in
// both.
TEST_F(LogFixture, APeersWindows1252TextIsReadableInTheTreeAndTheDayLog)
{
    const auto id = log.OutputResponse("Errore: \x80uro \x93"
                                       "citazione\x94 \x85 \x9b\x81 citt\xC3\xA0",
                                       true, 0);
    EXPECT_EQ(log.node(id)->text, "Errore: \u20acuro \u201c"
                                  "citazione\u201d \u2026 \u203a\\x81 citt\xC3\xA0");
    // The day log is Windows-1252: the same bytes come back, the unassigned one shown.
    EXPECT_EQ(zs::test::readFile(dir / "log/060615.log"), "\r\n15/06/2006 09:05:07   :ERRORE  Errore: \x80uro \x93"
                                                          "citazione\x94 \x85 \x9b\\x81 citt\xE0\r\n");
}
