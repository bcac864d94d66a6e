// Error and help sections, their windows, and the checks before a call.
#include "DbAccessForms.h"
#include "DbTestSupport.h"
#include "FormSupport.h"
#include "FrmDisplayError.h"
#include "FrmDisplayHelp.h"
#include "ModalDriver.h"
#include "VQFinder.h"
#include "VQFormHooks.h"
#include "VQGets.h"
#include "VQLister.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace orvel;

namespace {
// Gives the list's lines as a std::vector, so that EXPECT_EQ compares them in order and prints
// both sides when they differ.
std::vector<std::string> L(const TStringList& l) { return l.Lines(); }
}

// A header line reads number^message count^file^IENS^field^parameter count. The parameter lines
// follow it first and then the message lines, so "310^2^200^1,^.01^1" takes P1 as its parameter
// and the next two lines as its messages. The line after them has to be the next header, which is
// why both counts must be used up exactly.
TEST(ErrorSection, HeaderParametersAndMessages) {
    const auto errors = ParseErrorSection(
        Lines("[BEGIN_xqDATA]|[END_xqDATA]|[BEGIN_xqERRORS]|310^2^200^1,^.01^1|P1|msg one|msg two|"
              "601^1^^^^|only message|[END_xqERRORS]|after"),
        2);
    // Two errors and not three: "after" stands behind the closing marker and is not taken for
    // another header.
    ASSERT_EQ(errors.size(), 2u);
    const TVQErrorObj& e = *errors[0];
    EXPECT_EQ(e.ErrorNumber, "310");
    EXPECT_EQ(e.FileNumber, "200");
    EXPECT_EQ(e.IENS, "1,");
    EXPECT_EQ(e.FieldNumber, ".01");
    EXPECT_EQ(L(e.ParameterLines), std::vector<std::string>{"P1"});
    EXPECT_EQ(L(e.MessageLines), (std::vector<std::string>{"msg one", "msg two"}));
    EXPECT_EQ(errors[1]->ErrorNumber, "601");
    EXPECT_TRUE(errors[1]->ParameterLines.Empty());  // empty count: 0
    EXPECT_EQ(L(errors[1]->MessageLines), std::vector<std::string>{"only message"});
}

// The section ends at its closing marker or at the end of the reply, whichever comes first.
// Headers with a message count of 0 still make an error each, so "1^0|2^0" gives two, while a
// header behind the closing marker gives none.
TEST(ErrorSection, ReadingStopsAtTheEndWithoutTheClosingMarker) {
    EXPECT_EQ(ParseErrorSection(Lines("[BEGIN_xqERRORS]|1^0|2^0"), 0).size(), 2u);
    EXPECT_EQ(ParseErrorSection(Lines("[BEGIN_xqERRORS]"), 0).size(), 0u);
    EXPECT_EQ(ParseErrorSection(Lines("[BEGIN_xqERRORS]|[END_xqERRORS]|1^0"), 0).size(), 0u);
}

// A help header reads file^field^kind^line count, and that many text lines follow. The lookup
// returns the index of the header line within the reply, not the number of the block, and npos
// when the field has no help.
TEST(HelpSection, BlocksAndFieldLookup) {
    const auto lines = Lines("[BEGIN_xqHELP]|1200^.01^?^1|other file|200^.01^?^2|Answer with a name.|2-30 characters.|"
                             "200^1^??^1|Initials|[END_xqHELP]");
    const auto help = ParseHelpSection(lines, 0);
    ASSERT_EQ(help.size(), 3u);
    EXPECT_EQ(help[1]->FileNumber, "200");
    EXPECT_EQ(help[1]->FieldNumber, ".01");
    EXPECT_EQ(help[1]->HelpKind, "?");
    EXPECT_EQ(L(help[1]->HelpText), (std::vector<std::string>{"Answer with a name.", "2-30 characters."}));
    EXPECT_EQ(FindFieldHelp(lines, "200", ".01"), 3u);  // not file 1200's block
    EXPECT_EQ(FindFieldHelp(lines, "200", "1"), 6u);
    EXPECT_EQ(FindFieldHelp(lines, "200", "2"), std::string::npos);
}

// The header comes in as an argument and the lines are used for the text alone. Reading starts
// behind index, so the line at index itself, "ignored^line", has no effect on the result.
TEST(HelpSection, OneHelpBlockReadsWhatItsHeaderSays) {
    TVQLister lister(nullptr);
    const auto lines = Lines("[BEGIN_xqHELP]|ignored^line|first|second|third");
    size_t index = 1;
    const auto help = lister.LoadOneHelp(lines, index, "200^.01^?^2");
    EXPECT_EQ(help->FileNumber, "200");
    EXPECT_EQ(help->FieldNumber, ".01");
    EXPECT_EQ(L(help->HelpText), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(index, 3u);
}

// Two kinds of fault are kept apart by their exception: a count that is no usable number raises
// EConvertError, and a count that asks for more lines than the reply has raises EListError.
TEST(SectionFaults, CountsAndBlocksBeyondTheReply) {
    EXPECT_THROW(ParseErrorSection(Lines("[BEGIN_xqERRORS]|310^x^200"), 0), EConvertError);
    // The parameter count, the sixth piece, is checked like the message count. An empty piece
    // there counts as 0, but "y" is refused.
    EXPECT_THROW(ParseErrorSection(Lines("[BEGIN_xqERRORS]|310^1^200^^^y|a"), 0), EConvertError);
    // One parameter and three messages need four lines behind the header, and only "p" and "m" are
    // there.
    EXPECT_THROW(ParseErrorSection(Lines("[BEGIN_xqERRORS]|310^3^200^^^1|p|m"), 0), EListError);
    EXPECT_THROW(ParseHelpSection(Lines("[BEGIN_xqHELP]|200^.01^?^5|a"), 0), EListError);
    // A negative count is refused as a bad number, not read as an empty help text.
    EXPECT_THROW(ParseHelpSection(Lines("[BEGIN_xqHELP]|200^.01^?^-2|a"), 0), EConvertError);
}

// The message begins with the component's name, so the tests name their components first. The
// lister asks for a file number, the record reader for a file number and an IENS, the finder for a
// value as well.
TEST(Access, MissingPropertyMessages) {
    TVQLister lister(nullptr);
    lister.SetName("Lister1");
    EXPECT_EQ(MessageOf<EMissingProp>([&] { lister.CheckRequiredProps(); }), "Lister1 File Number is not initialized");
    TVQGets gets(nullptr);
    gets.SetName("Gets1");
    struct Case {
        const char* what;
        std::string file, iens, want;
    } cases[] = {
        {"neither: the last one named wins", "", "", "Gets1 Record Number (IENS) is not initialized"},
        {"no record number", "200", "", "Gets1 Record Number (IENS) is not initialized"},
        {"no file number", "", "1", "Gets1 File Number is not initialized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gets.SetFileNumber(c.file);
        gets.SetIENS(c.iens);
        EXPECT_EQ(MessageOf<EMissingProp>([&] { gets.CheckRequiredProps(); }), c.want);
    }
    // The last case left the file number empty, so both properties are set again here to show the
    // check passing.
    gets.SetFileNumber("200");
    gets.SetIENS("1");
    EXPECT_TRUE(gets.CheckRequiredProps());
    TVQFinder finder(nullptr);
    finder.SetName("Finder1");
    // With the file number given, the message names the value, although the finder has no IENS
    // either.
    finder.SetFileNumber("200");
    EXPECT_EQ(MessageOf<EMissingProp>([&] { finder.CheckRequiredProps(); }), "Finder1 Value is not initialized");
}

// The file number is set so that the missing broker is the one thing left to complain about;
// without it the message could be about the property instead.
TEST(Access, NoBrokerLinkMessage) {
    TVQLister lister(nullptr);
    lister.SetName("Lister1");
    lister.SetFileNumber("200");
    EXPECT_EQ(MessageOf<ENoBrokerLink>([&] { lister.GetList(); }),
              "\"Lister1\" is not associated with a Broker link.\r\nPlease contact developer for assistance");
}

// A comma is added at the end when the text is not empty and does not have one already, so "1,2"
// becomes "1,2," and "5," stays. The four setters must give the same text as NormalizeIENS, since
// a caller may set any of them with either form.
TEST(Access, IENSNormalisation) {
    struct Case {
        const char* what;
        const char* in;
        const char* out;
    } cases[] = {{"without its comma", "5", "5,"},
                 {"with its comma", "5,", "5,"},
                 {"empty stays empty", "", ""},
                 {"two levels", "1,2", "1,2,"},
                 {"a new entry", "+1,", "+1,"}};
    TVQGets gets(nullptr);
    TVQLister lister(nullptr);
    TVQFinder finder(nullptr);
    TVQFieldObj field;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TVQAccess::NormalizeIENS(c.in), c.out);
        gets.SetIENS(c.in);
        lister.SetIENS(c.in);
        finder.SetIENS(c.in);
        field.SetIENS(c.in);
        EXPECT_EQ(gets.IENS(), c.out);
        EXPECT_EQ(lister.IENS(), c.out);
        EXPECT_EQ(finder.IENS(), c.out);
        EXPECT_EQ(field.IENS(), c.out);
    }
}

// Results of several replies add up in the same lister until ClearErrors is called: the first
// reply leaves one error and the second brings the list to two.
TEST(Access, HelpAndErrorsFromAReply) {
    TVQLister lister(nullptr);
    EXPECT_FALSE(lister.HelpAvailable());
    lister.ParseHelpErrors(Lines("[BEGIN_xqERRORS]|310^1^200^1,^.01^0|bad|[END_xqERRORS]"));
    EXPECT_EQ(lister.ErrorList().size(), 1u);
    EXPECT_FALSE(lister.HelpAvailable());  // no help section: the flag stays as it was
    lister.ParseHelpErrors(Lines("[BEGIN_xqHELP]|200^.01^?^1|text|[END_xqHELP]|[BEGIN_xqERRORS]|1^0|[END_xqERRORS]"));
    EXPECT_TRUE(lister.HelpAvailable());
    EXPECT_EQ(lister.HelpList().size(), 1u);
    EXPECT_EQ(lister.ErrorList().size(), 2u);
    lister.ParseHelpErrors(Lines("[BEGIN_xqHELP]|200^1^?^0|[END_xqHELP]"));
    EXPECT_EQ(lister.HelpList().size(), 2u);  // help texts accumulate
    // ClearErrors empties the help list along with the errors, in spite of its name.
    lister.ClearErrors();
    EXPECT_TRUE(lister.ErrorList().empty());
    EXPECT_TRUE(lister.HelpList().empty());
    EXPECT_TRUE(lister.HelpAvailable());  // never set back
}

namespace {
// Keeps the process's window slots as they were before the test.
class FormHooksKept : public ::testing::Test {
protected:
    void TearDown() override { VQFormHooks() = FKept; }
    // The copy is made when the fixture object is constructed, before any SetUp runs, so a derived
    // fixture may register windows in its SetUp and TearDown still puts back the slots from
    // before.
    TVQFormHooks FKept = VQFormHooks();
};
} // namespace

// The components reach their windows only through the slots: without the windows library
// nothing is shown and nothing fails; a registered window gets the error and the help read.
using DisplaySlots = FormHooksKept;
TEST_F(DisplaySlots, ErrorsAndHelpGoThroughTheRegisteredWindows) {
    TVQLister lister(nullptr);
    lister.ParseHelpErrors(Lines("[BEGIN_xqHELP]|200^.01^?^1|name help|[END_xqHELP]|"
                                 "[BEGIN_xqERRORS]|310^1^200^1,^.01^0|bad|311^0|[END_xqERRORS]"));
    // Emptying the slots stands for a program without the windows library, even if something
    // registered windows earlier in this process.
    VQFormHooks() = {};
    EXPECT_NO_THROW(lister.DisplayErrors());

    std::vector<std::string> shown;
    // The lambdas refer to locals of this test, so they must not stay in the slots after it; the
    // fixture's TearDown replaces them.
    VQFormHooks().DisplayError = [&](const TVQErrorObj& error, bool helpAvailable, const TVQHelpList& help) {
        shown.push_back("error " + error.ErrorNumber + " help=" + std::to_string(helpAvailable) +
                        " texts=" + std::to_string(help.size()));
        // Showing a help text from inside the error window goes through the other slot, which is
        // filled below before DisplayErrors is called.
        for (const auto& h : help) h->DisplayHelp();
    };
    VQFormHooks().DisplayHelp = [&](const TVQHelpObj& help) { shown.push_back("help " + std::string(help.HelpText[0])); };
    // The slot is called once per error, in the order read, and gets the whole help list both
    // times. That is why the one help text is recorded after 310 and again after 311.
    lister.DisplayErrors();
    EXPECT_EQ(shown, (std::vector<std::string>{"error 310 help=1 texts=1", "help name help", "error 311 help=1 texts=1",
                                  "help name help"}));
}

namespace {
// The tests of the windows themselves register them, as a program does.
class ErrorWindow : public FormHooksKept {
protected:
    void SetUp() override { RegisterDbAccessForms(); }
};

// The values are copied out while the window is open and checked after DisplayErrors has returned.
// helpVisible starts as false, so its check alone would pass if the window never came; the caption
// check shows that it did.
struct SeenError {
    QString caption, memo, file, field, iens;
    bool helpVisible = false;
    QSize size;
    QPoint pos;
    QStringList boxes;
};
}

TEST_F(ErrorWindow, ShowsTheErrorWithoutHelpButton) {
    TVQLister lister(nullptr);
    lister.ParseHelpErrors(Lines("[BEGIN_xqERRORS]|310^2^200^1,^.01^1|param|first line|second line|[END_xqERRORS]"));
    SeenError seen;
    // The handler has to be in place before DisplayErrors, because that call returns only when the
    // window has been closed, and it is the handler that clicks OK.
    WhenModal<TFrmDisplayError>([&](TFrmDisplayError* w) {
        seen.caption = w->windowTitle();
        seen.memo = Control<QPlainTextEdit>(w, "memError")->toPlainText();
        seen.file = Control<QLabel>(w, "lblFile")->text();
        seen.field = Control<QLabel>(w, "lblField")->text();
        seen.iens = Control<QLabel>(w, "lblIENS")->text();
        seen.helpVisible = Control<QPushButton>(w, "btnHelp")->isVisible();
        seen.size = QSize(OuterWidth(w), OuterHeight(w));
        seen.pos = QPoint(WindowLeft(w), WindowTop(w));
        EXPECT_EQ(Control<QPlainTextEdit>(w, "memError")->size(), QSize(257, 65));
        const QPalette memo = Control<QPlainTextEdit>(w, "memError")->palette();
        // The memo has the button colour as its background, and its text is in the navy of the
        // window's labels.
        EXPECT_EQ(memo.color(QPalette::Base), memo.color(QPalette::Button));
        EXPECT_EQ(memo.color(QPalette::Text), QColor(0, 0, 128));
        EXPECT_TRUE(w->font().bold());
        EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor(0, 0, 128));
        EXPECT_EQ(Control<QLabel>(w, "lblFile")->font().family(), DesignFont("Times New Roman", 11).family());
        // The titles are collected in the order of the window's child list, so the expected list
        // also fixes the order of the three boxes.
        for (auto* b : w->findChildren<QGroupBox*>()) seen.boxes << b->title();
        EXPECT_TRUE(Control<QPlainTextEdit>(w, "memError")->isReadOnly());
        EXPECT_EQ(Control<QPushButton>(w, "btnOk")->text(), "&OK");
        // The click comes last because it closes the window, and the lines above still read its
        // controls.
        Click(Control<QPushButton>(w, "btnOk"));
    });
    lister.DisplayErrors();
    EXPECT_EQ(seen.caption, "Error # 310 Report");
    EXPECT_EQ(seen.memo, "first line\nsecond line");
    EXPECT_EQ(seen.file, "200");
    EXPECT_EQ(seen.field, ".01");
    EXPECT_EQ(seen.iens, "1,");
    EXPECT_FALSE(seen.helpVisible);
    EXPECT_EQ(seen.boxes, (QStringList{"File", "Field", "IENS"}));
    EXPECT_EQ(seen.size, QSize(281, 169));
    EXPECT_EQ(seen.pos, QPoint(241, 109));
}

// The error is about field 1, but the button shows the help of field .01 too: it goes through the
// whole help list, one window after the other.
TEST_F(ErrorWindow, HelpButtonShowsEveryHelpText) {
    TVQLister lister(nullptr);
    lister.ParseHelpErrors(Lines("[BEGIN_xqHELP]|200^.01^?^1|name help|200^1^?^2|initials|help|[END_xqHELP]|"
                                 "[BEGIN_xqERRORS]|701^1^200^5,^1^0|bad initials|[END_xqERRORS]"));
    QStringList helpShown;
    QStringList captions;
    bool printHidden = true;
    // A std::function, so that the handler can call it again to wait for the next help window.
    std::function<void()> expectHelp = [&] {
        // The first help window may still be there when the wait for the second begins. The "seen"
        // property, unset and so false on a new window, keeps it from being picked twice.
        WhenModal([](QWidget* w) { return dynamic_cast<TFrmDisplayHelp*>(w) && !w->property("seen").toBool(); },
                  [&](QWidget* window) {
            auto* h = dynamic_cast<TFrmDisplayHelp*>(window);
            h->setProperty("seen", true);
            captions << h->windowTitle();
            helpShown << Control<QPlainTextEdit>(h, "memHelp")->toPlainText();
            printHidden = printHidden && !Control<QPushButton>(h, "btnPrint")->isVisible();
            EXPECT_EQ(h->focusWidget(), Control<QPushButton>(h, "btnOk"));
            EXPECT_EQ(QSize(OuterWidth(h), OuterHeight(h)), QSize(320, 148));
            EXPECT_EQ(QPoint(WindowLeft(h), WindowTop(h)), QPoint(199, 108));
            EXPECT_EQ(Control<QPlainTextEdit>(h, "memHelp")->size(), QSize(305, 81));
            const QPalette memo = Control<QPlainTextEdit>(h, "memHelp")->palette();
            EXPECT_EQ(memo.color(QPalette::Base), memo.color(QPalette::Button));
            EXPECT_EQ(h->palette().color(QPalette::WindowText), QColor(0, 0, 128));
            EXPECT_TRUE(h->font().bold());
            EXPECT_TRUE(Control<QPlainTextEdit>(h, "memHelp")->isReadOnly());
            // The wait for the second window must begin before OK is clicked, since the click lets
            // the next one open. The text was added above, so the size is 1 in the first window
            // and 2 in the second, where the waiting stops.
            if (helpShown.size() < 2) expectHelp();
            Click(Control<QPushButton>(h, "btnOk"));
        });
    };
    bool helpVisible = false;
    WhenModal<TFrmDisplayError>([&](TFrmDisplayError* w) {
        helpVisible = Control<QPushButton>(w, "btnHelp")->isVisible();
        // Set up before the click on Help, which opens the help windows while this handler is
        // still running.
        expectHelp();
        Click(Control<QPushButton>(w, "btnHelp"));
        Click(Control<QPushButton>(w, "btnOk"));
    });
    lister.DisplayErrors();
    EXPECT_TRUE(helpVisible);
    // A help text of two lines appears as one memo text with a line break, in a single window.
    EXPECT_EQ(helpShown, (QStringList{"name help", "initials\nhelp"}));
    EXPECT_EQ(captions, (QStringList{"Help Display", "Help Display"}));
    EXPECT_TRUE(printHidden);
}
