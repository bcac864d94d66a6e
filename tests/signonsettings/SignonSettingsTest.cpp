// The sign-on window's settings: read and applied when the window is created, edited in the
// properties window, stored per user in the formats the settings key keeps.
#include "Application.h"
#include "Exceptions.h"
#include "FormSupport.h"
#include "Loginfrm.h"
#include "ModalDriver.h"
#include "PZKRich20.h"
#include "Pzkut1.h"
#include "StoredSettings.h"
#include "Sgnoncnf.h"
#include "WidgetPlatform.h"
#include "fSgnonDlg.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <optional>

using namespace orvel;

namespace {
// The font dialog test deletes these before each of its cases, because the cases share one store.
const TSetting* const SixValues[] = {&Settings::SignonPos,    &Settings::SignonSiz,     &Settings::IntroBackClr,
                                     &Settings::IntroTextClr, &Settings::IntroTextFont, &Settings::IntroTextStyle};

// The names are sorted so that the result doesn't depend on the order in which the store lists
// them. With nothing stored the list is empty, which is how tests prove that no value was written.
std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    ReadRegValueNames(HKCU, kSignonKey, names);
    std::sort(names.begin(), names.end());
    return names;
}

// Works out where a window of this outer size has to stand to be centred in the primary screen's
// available area. The halves are whole numbers: an area 1280 wide starting at 0 puts a window 779
// wide at (1280 - 779) / 2 = 250.
QPoint CentredFor(int outerWidth, int outerHeight) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return QPoint(area.x() + (area.width() - outerWidth) / 2, area.y() + (area.height() - outerHeight) / 2);
}

// The font expected when no font value is stored: face, size, style and colour, in that order.
const TSignonFont DesignedFont{"Courier New", 11, fsBold, clWindowText};

// Records what the application's error handling reports.
struct ReportedErrors {
    std::vector<std::string> texts;
    ExceptionHandler old;
    // The handler writes into this object, so the object has to be declared before the code whose
    // errors it is to collect and must stay in place while that code runs.
    ReportedErrors() {
        old = Application().OnException;
        Application().OnException = [this](const std::exception& e) { texts.push_back(e.what()); };
    }
    // Puts the earlier handler back, as the installed one refers to an object that is about to
    // end.
    ~ReportedErrors() { Application().OnException = old; }
};

// Answers the platform's colour and font dialogs.
struct DialogAnswers {
    std::optional<TColor> color;      // empty: the colour dialog is cancelled
    std::optional<TSignonFont> font;  // empty: the font dialog is cancelled
    bool fontAsOffered = false;       // the font dialog is confirmed with the font it opened on
    // Tell a dialog that was never asked for from one that was opened and cancelled.
    int colorRuns = 0, fontRuns = 0;
    // Filled on every run of the font dialog, also when the answer is to cancel.
    TSignonFont fontOffered;
    TColorDialogRunner oldColor;
    TFontDialogRunner oldFont;
    // Replaces both dialog runners and keeps the earlier ones. A runner that returns false stands
    // for a cancelled dialog and leaves its argument alone; one that returns true has put the
    // choice into the argument.
    DialogAnswers() {
        oldColor = SetColorDialogRunner([this](TColor& c) {
            ++colorRuns;
            if (!color) return false;
            c = *color;
            return true;
        });
        oldFont = SetFontDialogRunner([this](TSignonFont& f) {
            ++fontRuns;
            fontOffered = f;
            // Checked before font, so with fontAsOffered set the offered font is confirmed
            // unchanged even if font holds another.
            if (fontAsOffered) return true;
            if (!font) return false;
            f = *font;
            return true;
        });
    }
    ~DialogAnswers() {
        SetColorDialogRunner(std::move(oldColor));
        SetFontDialogRunner(std::move(oldFont));
    }
};

// Runs the properties window of this sign-on window with a script and returns its result.
int Properties(TfrmSignon& signonWindow, const std::function<void(TfrmSignonConfig*)>& script) {
    // The script has to be registered first, because ShowModal returns only after the window has
    // closed. The script's clicks or keys are what close it.
    WhenModal<TfrmSignonConfig>(script);
    TSignonConfiguration config(&signonWindow);
    return config.ShowModal();
}

// Answers the next question window with OK (true) or NO (false) and records its text.
void AnswerQuestion(bool ok, QString* text = nullptr) {
    // Registers the answer and returns at once; the click happens later, when the question window
    // is up. The captures are therefore copies, and the string behind text must live until then.
    WhenModal<TfrmSignonDialog>([=](TfrmSignonDialog* d) {
        if (text) *text = Control<QLabel>(d, "lblQuestion")->text();
        Click(Control<QPushButton>(d, ok ? "btnOK" : "btnNo"));
    });
}

// Finds a radio button by its object name, which is the group's name followed by the index:
// "rgrWindowPosition" and 2 give "rgrWindowPosition2".
QRadioButton* Choice(TfrmSignonConfig* w, const char* group, int index) {
    return Control<QRadioButton>(w, QString(group) + QString::number(index));
}
} // namespace

TEST(SignonSettings, StyleLettersAndColourNumbers) {
    // Styles are stored in the fixed order B, I, U, S, whatever the order in which the flags were
    // combined.
    EXPECT_EQ(StoreFontStyle(fsItalic | fsBold), "BI");
    EXPECT_EQ(StoreFontStyle(fsStrikeOut | fsUnderline | fsBold | fsItalic), "BIUS");
    EXPECT_EQ(StoreFontStyle(0), "");
    EXPECT_EQ(RestoreFontStyles("IB"), fsBold | fsItalic);
    // Reading is case-sensitive and skips unknown letters: of "xSu" only the S counts, so the
    // small u does not underline.
    EXPECT_EQ(RestoreFontStyles("xSu"), fsStrikeOut);
    EXPECT_EQ(RestoreFontStyles(""), 0);
    // The two system colours are negative numbers, 0xFF000005 and 0xFF000008 read as signed 32-bit
    // values. They name a role in the palette, so they can't be split into red, green and blue.
    EXPECT_EQ(clWindow, -16777211);
    EXPECT_EQ(clWindowText, -16777208);
    // Red is the lowest byte: 1 + 512 + 196608 = 197121. By the same rule the 255 used in the
    // tests below is pure red.
    EXPECT_EQ(QColorToColor(QColor(1, 2, 3)), 1 + 256 * 2 + 65536 * 3);
    EXPECT_EQ(ColorToQColor(255), QColor(255, 0, 0));
    EXPECT_EQ(ColorToQColor(clWindow), QGuiApplication::palette().color(QPalette::Base));
    EXPECT_EQ(ColorToQColor(clWindowText), QGuiApplication::palette().color(QPalette::Text));
}

// The user's file keeps only what the user set: the window writes neither empty values nor the
// display scheme it reads.
TEST(SignonSettings, NothingStoredGivesTheDesignedLookAndWritesNothing) {
    TfrmSignon w;
    EXPECT_EQ(w.Width(), 779);
    EXPECT_EQ(w.Height(), 580);
    EXPECT_EQ(QPoint(w.Left(), w.Top()), CentredFor(779, 580));
    EXPECT_EQ(w.IntroBackColor(), clWindow);
    // The system colour has to reach the view as the palette's own base colour, not just be
    // reported by IntroBackColor.
    EXPECT_EQ(w.introText->palette().color(QPalette::Base), QGuiApplication::palette().color(QPalette::Base));
    EXPECT_EQ(w.IntroFont(), DesignedFont);
    EXPECT_TRUE(StoredNames().empty());
    // Stronger than the empty list above: creating the window must not even create the user's
    // settings file.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(SettingsFilePath(HKCU).c_str())));
}

TEST(SignonSettings, StoredPositionPlacesTheWindow) {
    // The parts are mode, top and left, with top before left. Only the position is stored, so the
    // width stays as designed.
    WriteSetting(Settings::SignonPos, "1^100^200");
    TfrmSignon w;
    EXPECT_EQ(w.Top(), 100);
    EXPECT_EQ(w.Left(), 200);
    EXPECT_EQ(w.Width(), 779);
}

TEST(SignonSettings, RememberedSizeIsAppliedAndRewrittenOnClose) {
    // The parts are mode, width and height. Mode 2 is the one that is written again when the
    // window closes.
    WriteSetting(Settings::SignonSiz, "2^900^700");
    TfrmSignon w;
    EXPECT_EQ(w.Width(), 900);
    EXPECT_EQ(w.Height(), 700);
    w.show();
    // The arguments are left, top, width and height. The size must differ from the stored one, or
    // the check after the close could not tell a rewrite from the old text.
    w.SetBounds(w.Left(), w.Top(), 950, 720);
    w.close();
    EXPECT_EQ(StoredSetting(Settings::SignonSiz), "2^950^720");
    // Each placement has its own mode: remembering the size does not make the window store its
    // position.
    EXPECT_EQ(StoredSetting(Settings::SignonPos), "");
}

TEST(SignonSettings, UnreadableSizeIsReportedAndTheDesignedSizeKept) {
    // The height is missing. The width of 900 could be read, but it must not be applied alone, so
    // both sides stay as designed.
    WriteSetting(Settings::SignonSiz, "2^900");
    WriteSetting(Settings::IntroTextFont, "Arial^14");
    // Declared before the window, because the settings are read while the window is being created.
    // The error goes to the application's handler and does not leave the constructor, so the
    // window is usable afterwards.
    ReportedErrors errors;
    TfrmSignon w;
    ASSERT_EQ(errors.texts.size(), 1u);
    EXPECT_NE(errors.texts[0].find("not a valid integer"), std::string::npos) << errors.texts[0];
    EXPECT_EQ(w.Width(), 779);
    EXPECT_EQ(w.Height(), 580);
    EXPECT_EQ(QPoint(w.Left(), w.Top()), CentredFor(779, 580));
    EXPECT_EQ(w.IntroFont(), DesignedFont);  // the reading stopped before the font
}

TEST(SignonSettings, StyleLettersAreReadAnywhereAndStoredInOrder) {
    WriteSetting(Settings::IntroTextStyle, "IB");
    TfrmSignon w;
    EXPECT_EQ(w.IntroFont().Style, fsBold | fsItalic);
    EXPECT_TRUE(w.introText->font().bold());
    EXPECT_TRUE(w.introText->font().italic());

    DialogAnswers answers;
    // The chosen font has the same style as the one in force, yet the stored text is expected to
    // change from "IB" to "BI".
    TSignonFont chosen = w.IntroFont();
    chosen.Style = fsItalic | fsBold;
    answers.font = chosen;
    QString question;
    const int result = Properties(w, [&](TfrmSignonConfig* c) {
        // The question comes up inside the click on the next line, so its answer is registered
        // first. Answering no is what leads on to the font dialog.
        AnswerQuestion(false, &question);
        Click(Control<QPushButton>(c, "btnChangeFont"));
        Click(Control<QPushButton>(c, "btnOK"));
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(question, "Do you want to use the Default Font face and size?");
    EXPECT_EQ(answers.fontRuns, 1);
    EXPECT_EQ(answers.fontOffered.Style, fsBold | fsItalic);
    EXPECT_EQ(StoredSetting(Settings::IntroTextStyle), "BI");
    EXPECT_EQ(StoredSetting(Settings::IntroTextFont), "");  // face and size unchanged: not written
}

namespace {
// The face, size and bold of the font that the intro view shows, as the machine's fonts resolve it.
struct ShownFont {
    std::string face;
    int size;
    bool bold;
    bool operator==(const ShownFont&) const = default;
};
// GoogleTest finds this function through the type of its argument, so it has to stay in the same
// namespace as ShownFont. It makes a failed comparison readable.
void PrintTo(const ShownFont& f, std::ostream* os) { *os << f.face << " " << f.size << (f.bold ? " bold" : ""); }
// QFontInfo describes the font that is really used after matching, while QFont only holds what was
// asked for. A missing face therefore comes out as the face shown in its place.
ShownFont ShownBy(const QFont& font) {
    const QFontInfo info(font);
    return {StdStr(info.family()), info.pointSize(), info.bold()};
}

// The font values of the settings, as stored.
std::map<std::string, std::string> StoredFont() {
    std::map<std::string, std::string> stored;
    for (const TSetting* s : {&Settings::IntroTextFont, &Settings::IntroTextStyle, &Settings::IntroTextClr})
        stored[s->Name] = StoredSetting(*s);
    return stored;
}
} // namespace

// The font dialog opens on the font that the window shows (a face that is not installed shows as
// another), and confirmed as it opened it changes nothing: no value is stored, the font in force
// stays.
TEST(SignonSettings, TheFontDialogOpensOnTheShownFontAndConfirmedUnchangedStoresNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<const TSetting*, std::string>> stored;
    } cases[] = {
        {"the designed font, Courier New bold 11", {}},
        {"a stored face, size and style",
         {{&Settings::IntroTextFont, "DejaVu Sans^14"}, {&Settings::IntroTextStyle, "I"}}},
        {"a stored face that is not installed",
         {{&Settings::IntroTextFont, "No Such Face^9"}, {&Settings::IntroTextStyle, "BU"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the face and style of one case would still be stored when the window of
        // the next is created.
        for (const TSetting* s : SixValues) DeleteSetting(*s);
        for (const auto& [setting, value] : c.stored) WriteSetting(*setting, value);
        TfrmSignon w;
        // All three are taken before the dialog runs; afterwards the window and the store must
        // still match them.
        const TSignonFont inForce = w.IntroFont();
        const std::map<std::string, std::string> before = StoredFont();
        const ShownFont shown = ShownBy(w.introText->font());
        DialogAnswers answers;
        answers.fontAsOffered = true;
        Properties(w, [&](TfrmSignonConfig* c) {
            AnswerQuestion(false);
            Click(Control<QPushButton>(c, "btnChangeFont"));
            Click(Control<QPushButton>(c, "btnOK"));
        });
        ASSERT_EQ(answers.fontRuns, 1);
        // The dialog gets the face that is shown, not the one that is stored. For "No Such Face"
        // the offered name is therefore the one QFontInfo reports.
        EXPECT_EQ((ShownFont{answers.fontOffered.Name, answers.fontOffered.Size, (answers.fontOffered.Style & fsBold) != 0}),
                  shown);
        // Bold is compared above as the machine shows it. The other styles and the colour must
        // come unchanged from the font in force.
        EXPECT_EQ(answers.fontOffered.Style & ~fsBold, inForce.Style & ~fsBold);
        EXPECT_EQ(answers.fontOffered.Color, inForce.Color);
        EXPECT_EQ(StoredFont(), before);
        // The font in force keeps the stored face name even though the dialog was confirmed with
        // the name of its substitute.
        EXPECT_EQ(w.IntroFont(), inForce);
    }
}

// The same with the platform's own font dialog, driven through its controls: it shows the
// window's font, and its OK without a change stores nothing.
TEST(SignonSettings, ThePlatformFontDialogShowsTheWindowsFont) {
    TfrmSignon w;
    const ShownFont shown = ShownBy(w.introText->font());
    // Stays empty if the font dialog never opens, so that case fails by itself and isn't mistaken
    // for a wrong font.
    std::optional<ShownFont> opened;
    Properties(w, [&](TfrmSignonConfig* c) {
        AnswerQuestion(false);
        // No dialog runner is replaced in this test, so the real QFontDialog opens. It follows the
        // question, and both scripts have to be waiting before the click that starts the chain.
        WhenModal<QFontDialog>([&](QFontDialog* d) {
            opened = ShownBy(d->currentFont());
            auto* buttons = d->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            Click(buttons->button(QDialogButtonBox::Ok));
        });
        Click(Control<QPushButton>(c, "btnChangeFont"));
        Click(Control<QPushButton>(c, "btnOK"));
    });
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, shown);
    EXPECT_TRUE(opened->bold);
    EXPECT_EQ(opened->size, 11);
    EXPECT_EQ(StoredFont(), (std::map<std::string, std::string>{{"IntroTextFont", ""}, {"IntroTextStyle", ""},
                                                                {"IntroTextClr", ""}}));
    EXPECT_EQ(w.IntroFont(), DesignedFont);
}

TEST(SignonSettings, ChosenFontIsAppliedAndStored) {
    TfrmSignon w;
    DialogAnswers answers;
    // Differs from the designed font in face, size, style and colour, so each of the three stored
    // values has to be written.
    answers.font = TSignonFont{"DejaVu Sans", 14, fsUnderline, 255};
    Properties(w, [&](TfrmSignonConfig* c) {
        AnswerQuestion(false);
        Click(Control<QPushButton>(c, "btnChangeFont"));
        Click(Control<QPushButton>(c, "btnOK"));
    });
    // Face and size share one value, joined by "^"; the style letters and the colour as a decimal
    // number have a value each.
    EXPECT_EQ(StoredSetting(Settings::IntroTextFont), "DejaVu Sans^14");
    EXPECT_EQ(StoredSetting(Settings::IntroTextStyle), "U");
    EXPECT_EQ(StoredSetting(Settings::IntroTextClr), "255");
    EXPECT_EQ(w.IntroFont(), (TSignonFont{"DejaVu Sans", 14, fsUnderline, 255}));
    EXPECT_TRUE(w.introText->font().underline());

    // Asking for the default font again deletes both values.
    Properties(w, [&](TfrmSignonConfig* c) {
        // OK now means yes to the default font, so the font dialog is not opened and fontRuns
        // stays at 1 from the first round.
        AnswerQuestion(true);
        Click(Control<QPushButton>(c, "btnChangeFont"));
        Click(Control<QPushButton>(c, "btnOK"));
    });
    EXPECT_EQ(answers.fontRuns, 1);
    // The names are counted because StoredSetting also gives "" for a value that isn't there. The
    // counts show that the values are gone, the colour's included, and not just emptied.
    const auto names = StoredNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "IntroTextFont"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "IntroTextStyle"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "IntroTextClr"), 0);
    EXPECT_EQ(w.IntroFont(), DesignedFont);
}

TEST(SignonSettings, SelectNewAnsweredOKStoresNothingWhenTheBackgroundIsTheSystemColour) {
    TfrmSignon w;
    DialogAnswers answers;
    QString question;
    Properties(w, [&](TfrmSignonConfig* c) {
        // OK takes the system colour without opening the colour dialog. That colour is already in
        // force, so there is nothing to store.
        AnswerQuestion(true, &question);
        Click(Choice(c, "rgrIntroBackClr", 1));
        Click(Control<QPushButton>(c, "btnOK"));
    });
    EXPECT_EQ(question, "Do you want to use the standard Windows Window Background Color?");
    EXPECT_EQ(answers.colorRuns, 0);
    EXPECT_TRUE(StoredNames().empty());
    EXPECT_EQ(w.IntroBackColor(), clWindow);
}

TEST(SignonSettings, NoAndACancelledColourDialogChangeNothing) {
    WriteSetting(Settings::IntroBackClr, "255");
    TfrmSignon w;
    EXPECT_EQ(w.IntroBackColor(), 255);
    DialogAnswers answers;  // colour dialog cancelled
    Properties(w, [&](TfrmSignonConfig* c) {
        // Answering no opens the colour dialog, which the empty color then cancels. colorRuns
        // shows that the dialog was really reached.
        AnswerQuestion(false);
        Click(Choice(c, "rgrIntroBackClr", 1));
        Click(Control<QPushButton>(c, "btnOK"));
    });
    EXPECT_EQ(answers.colorRuns, 1);
    EXPECT_EQ(StoredSetting(Settings::IntroBackClr), "255");
    EXPECT_EQ(w.IntroBackColor(), 255);
    EXPECT_EQ(w.introText->palette().color(QPalette::Base), QColor(255, 0, 0));
}

TEST(SignonSettings, EnterAndEscapeCancelThePropertiesWindow) {
    TfrmSignon w;
    DialogAnswers answers;
    // Enter cancels because Cancel is both the default button and the one with the focus when the
    // window opens, so a hasty Enter stores nothing.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        bool cancelIsDefault = false;
        QString caption;
        const int result = Properties(w, [&](TfrmSignonConfig* c) {
            caption = c->windowTitle();
            cancelIsDefault = Control<QPushButton>(c, "btnCancel")->isDefault();
            EXPECT_EQ(c->focusWidget(), c->btnCancel);
            // Makes a change before the key is pressed. Without it, the empty SignonPos below
            // would prove nothing.
            Click(Choice(c, "rgrWindowPosition", 2));
            PressKey(c, key);
        });
        EXPECT_EQ(result, mrCancel) << key;
        EXPECT_EQ(caption, "Sign-on Properties");
        EXPECT_TRUE(cancelIsDefault);
        EXPECT_EQ(StoredSetting(Settings::SignonPos), "");
    }
}

TEST(SignonSettings, CurrentAndRememberModesStoreThePlacement) {
    TfrmSignon w;
    w.show();
    w.SetBounds(40, 30, 800, 600);
    DialogAnswers answers;
    // Starts with a pair other than the expected (0, 0), so the check fails if the script never
    // runs.
    std::pair<int, int> selectedAtOpen{-2, -2};
    Properties(w, [&](TfrmSignonConfig* c) {
        selectedAtOpen = {c->rgrWindowPosition->ItemIndex(), c->rgrWindowSize->ItemIndex()};
        EXPECT_EQ(c->rgrIntroBackClr->ItemIndex(), 0);
        Click(Choice(c, "rgrWindowPosition", 1));
        Click(Choice(c, "rgrWindowSize", 2));
        Click(Control<QPushButton>(c, "btnOK"));
    });
    EXPECT_EQ(selectedAtOpen, std::make_pair(0, 0));
    // The window stands at left 40 and top 30, and the text has top first: "1^30^40". The size
    // keeps the order of width and height: "2^800^600".
    EXPECT_EQ(StoredSetting(Settings::SignonPos), "1^30^40");
    EXPECT_EQ(StoredSetting(Settings::SignonSiz), "2^800^600");
    // A remembered size follows the window at every close; a current position does not.
    w.SetBounds(60, 50, 820, 610);
    w.close();
    EXPECT_EQ(StoredSetting(Settings::SignonSiz), "2^820^610");
    EXPECT_EQ(StoredSetting(Settings::SignonPos), "1^30^40");
}

TEST(SignonSettings, DefaultsAnsweredYesDeletesTheSixValuesAndRestoresTheDesign) {
    WriteSetting(Settings::SignonPos, "1^100^200");
    WriteSetting(Settings::SignonSiz, "1^800^600");
    WriteSetting(Settings::IntroBackClr, "255");
    WriteSetting(Settings::IntroTextClr, "65280");
    WriteSetting(Settings::IntroTextFont, "DejaVu Sans^14");
    WriteSetting(Settings::IntroTextStyle, "I");
    TfrmSignon w;
    // These checks make sure that the stored values had taken effect; otherwise finding the design
    // after the reset would show nothing.
    ASSERT_EQ(w.Top(), 100);
    ASSERT_EQ(w.Width(), 800);
    ASSERT_EQ(w.IntroFont(), (TSignonFont{"DejaVu Sans", 14, fsItalic, 65280}));
    MessageBoxRecorder boxes;
    boxes.Answers = {mrYes};
    // The script clicks nothing but Defaults: confirmed with yes, that button closes the window
    // itself, with mrIgnore as the result.
    const int result = Properties(w, [&](TfrmSignonConfig* c) { Click(Control<QPushButton>(c, "btnDefaults")); });
    EXPECT_EQ(result, mrIgnore);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Are you sure you want to reset all settings to their defaults?");
    EXPECT_EQ(boxes.Boxes[0].Kind, TMsgKind::Warning);
    EXPECT_EQ(boxes.Boxes[0].Buttons, mbYesNo);
    EXPECT_TRUE(StoredNames().empty());
    // The open window goes back to the design at once, without being created again. It is centred
    // for the designed size, not for the 800 by 600 it had before.
    EXPECT_EQ(QPoint(w.Left(), w.Top()), CentredFor(779, 580));
    EXPECT_EQ(w.Width(), 779);
    EXPECT_EQ(w.Height(), 580);
    EXPECT_EQ(w.IntroBackColor(), clWindow);
    EXPECT_EQ(w.IntroFont(), DesignedFont);
}

// After no, both the stored colour and the one on the window have to be as before.
TEST(SignonSettings, DefaultsAnsweredNoKeepsEverything) {
    WriteSetting(Settings::IntroBackClr, "255");
    TfrmSignon w;
    MessageBoxRecorder boxes;
    boxes.Answers = {mrNo};
    Properties(w, [&](TfrmSignonConfig* c) { Click(Control<QPushButton>(c, "btnDefaults")); });
    EXPECT_EQ(StoredSetting(Settings::IntroBackClr), "255");
    EXPECT_EQ(w.IntroBackColor(), 255);
}

TEST(SignonSettings, BlackIsShownAtOnceButReplacedAtTheNextCreation) {
    {
        // This window lives only inside the block, so the second one is created from what was
        // stored.
        TfrmSignon w;
        DialogAnswers answers;
        answers.color = clBlack;
        Properties(w, [&](TfrmSignonConfig* c) {
            AnswerQuestion(false);
            Click(Choice(c, "rgrIntroBackClr", 1));
            Click(Control<QPushButton>(c, "btnOK"));
        });
        EXPECT_EQ(StoredSetting(Settings::IntroBackClr), "0");
        EXPECT_EQ(w.IntroBackColor(), clBlack);
        EXPECT_EQ(w.introText->palette().color(QPalette::Base), QColor(0, 0, 0));
    }
    // The stored "0" is read as black, and the window takes the system's window colour in its
    // place.
    TfrmSignon again;
    EXPECT_EQ(again.IntroBackColor(), clWindow);
}

TEST(SignonSettings, ThePropertiesChangeTheWindowTheyWereOpenedFromOnly) {
    TfrmSignon first;
    TfrmSignon second;  // made later
    DialogAnswers answers;
    answers.font = TSignonFont{"DejaVu Sans", 14, fsUnderline, 255};
    // The properties are opened through the window's own command here, not through the Properties
    // helper, so the command must hand over the window it was given to.
    WhenModal<TfrmSignonConfig>([&](TfrmSignonConfig* c) {
        AnswerQuestion(false);
        Click(Control<QPushButton>(c, "btnChangeFont"));
        Click(Control<QPushButton>(c, "btnOK"));
    });
    first.SystemCommand(SC_Configure);
    EXPECT_EQ(first.IntroFont(), *answers.font);
    // The store is shared, but a window reads it only when it is created, so the second one keeps
    // its font.
    EXPECT_EQ(second.IntroFont(), DesignedFont);
    EXPECT_EQ(StoredSetting(Settings::IntroTextFont), "DejaVu Sans^14");
}

TEST(SignonSettings, AnUnreadableValueEndsThePropertiesCommandBeforeItsWindowOpens) {
    TfrmSignon w;
    // Written after the window exists, so the window's creation doesn't meet the bad value and the
    // command is the first to read it.
    WriteSetting(Settings::IntroTextClr, "red");
    ReportedErrors errors;
    bool opened = false;
    // This script is not expected to run. If the window did open, reject would close it, and the
    // test would fail on the flag and not hang.
    WhenModal<TfrmSignonConfig>([&](TfrmSignonConfig* c) {
        opened = true;
        c->reject();
    });
    w.SystemCommand(SC_Configure);
    ASSERT_EQ(errors.texts.size(), 1u);
    EXPECT_FALSE(opened);
    // A command that ends with an error must not leave the sign-on window minimised.
    EXPECT_FALSE(w.isMinimized());
    // Delivers events that are still queued while the flag used by the waiting script exists.
    QCoreApplication::processEvents();
}

TEST(SignonSettings, PropertiesFromTheWindowsMenuAreAppliedAtTheNextOpening) {
    {
        TfrmSignon w;
        w.show();
        w.SetBounds(50, 60, 779, 580);
        WhenModal<TfrmSignonConfig>([&](TfrmSignonConfig* c) {
            // Index 2 is the remembering mode. It stores the place at once, as "2^60^50" for top
            // 60 and left 50, and again at the close, as "2^80^70", which is where the next window
            // opens.
            Click(Choice(c, "rgrWindowPosition", 2));
            Click(Control<QPushButton>(c, "btnOK"));
        });
        QAction* properties = w.findChild<QAction*>("actProperties");
        ASSERT_NE(properties, nullptr);
        properties->trigger();
        EXPECT_EQ(StoredSetting(Settings::SignonPos), "2^60^50");
        EXPECT_FALSE(w.isMinimized());
        w.SetBounds(70, 80, 779, 580);
        w.close();
        EXPECT_EQ(StoredSetting(Settings::SignonPos), "2^80^70");
    }
    TfrmSignon next;
    EXPECT_EQ(next.Top(), 80);
    EXPECT_EQ(next.Left(), 70);
}

// What is typed after the properties or the about window closes goes into the codes again.
TEST(SignonSettings, AfterASystemMenuCommandTheFocusIsBackInTheCodes) {
    // A code field that had the focus gets it back. If the Menu button had it, the focus goes to
    // accessCode, since text typed on a button would be lost.
    const struct {
        const char* what;
        const char* before;  // the control that had the focus
        const char* after;
        int command;
    } cases[] = {
        {"Properties from the Menu button", "btnSystemMenu", "accessCode", SC_Configure},
        {"Properties from the verify code", "verifyCode", "verifyCode", SC_Configure},
        {"About from the Menu button", "btnSystemMenu", "accessCode", SC_About},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmSignon w;
        w.show();
        // Focus is given within the active window, so the window is activated before the control
        // is focused.
        QApplication::setActiveWindow(&w);
        w.findChild<QWidget*>(c.before)->setFocus();
        ASSERT_EQ(w.focusWidget()->objectName().toStdString(), c.before);
        // The windows are found by object name because the two commands open different ones; a
        // QDialog is all that is needed to close either.
        WhenModalNamed(c.command == SC_Configure ? "frmSignonConfig" : "frmErrMsg", [](QWidget* m) {
            static_cast<QDialog*>(m)->reject();
        });
        w.SystemCommand(c.command);
        ASSERT_NE(w.focusWidget(), nullptr);
        EXPECT_EQ(w.focusWidget()->objectName().toStdString(), c.after);
    }
}

namespace {
// Catches what the desktop would open for "file" links while it lives.
class OpenedFiles : public QObject {
    Q_OBJECT
public:
    // QDesktopServices calls the handler by its slot name, so this class needs Q_OBJECT and the
    // .moc include further down, and "open" must match the slot.
    OpenedFiles() { QDesktopServices::setUrlHandler("file", this, "open"); }
    // The handler must be removed before the object ends, or a later file link would be sent to an
    // object that is gone.
    ~OpenedFiles() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> Opened;
public slots:
    void open(const QUrl& url) { Opened << url; }
};
} // namespace

TEST(SignonSettings, HelpOpensTheBrokersHelpFileWhileThePropertiesWindowIsUp) {
    OpenedFiles opened;
    QTemporaryDir folder;
    {
        // Opening for writing creates an empty file, which is enough because only its path is
        // checked. The block closes it before the test goes on.
        QFile help(folder.filePath("quormet.hlp"));
        ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    }
    WriteSetting(Settings::BrokerDr, folder.path().toStdString());
    Application().HelpFile = "program.hlp";
    TfrmSignon w;
    std::string during;
    Properties(w, [&](TfrmSignonConfig* c) {
        // Read from inside the script, since the help file is switched only while the properties
        // window is up and is back to "program.hlp" afterwards.
        during = Application().HelpFile;
        Click(Control<QPushButton>(c, "btnHelp"));
        Click(Control<QPushButton>(c, "btnCancel"));
    });
    // The help file's path is joined with a backslash on every platform, while the link that is
    // opened has to name the real file in the folder.
    EXPECT_EQ(during, folder.path().toStdString() + "\\quormet.hlp");
    EXPECT_EQ(Application().HelpFile, "program.hlp");
    ASSERT_EQ(opened.Opened.size(), 1);
    EXPECT_EQ(opened.Opened[0], QUrl::fromLocalFile(folder.filePath("quormet.hlp")));
}


TEST(SignonSettings, UnderASharedBrokerTheWindowsMinimiseBeforeAnotherOpensOverThem) {
    // A global switch, so it is set back below before the results are checked, and later tests run
    // without it.
    IsSharedBroker = true;
    TfrmSignon w;
    w.show();
    bool signonMinimised = false, propertiesMinimisedForTheColourDialog = false;
    // Looks at the properties window at the moment the colour dialog would be up, then answers as
    // if it had been cancelled. The pointer is tested first, so a missing window counts as not
    // minimised.
    TColorDialogRunner old = SetColorDialogRunner([&](TColor&) {
        propertiesMinimisedForTheColourDialog = frmSignonConfig && frmSignonConfig->isMinimized();
        return false;
    });
    WhenModal<TfrmSignonConfig>([&](TfrmSignonConfig* c) {
        signonMinimised = w.isMinimized();
        AnswerQuestion(false);
        Click(Choice(c, "rgrIntroBackClr", 1));
        // Once the colour dialog is over, the properties window has to be restored before the user
        // goes on in it.
        EXPECT_FALSE(c->isMinimized());
        Click(Control<QPushButton>(c, "btnCancel"));
    });
    w.SystemCommand(SC_Configure);
    SetColorDialogRunner(std::move(old));
    IsSharedBroker = false;
    EXPECT_TRUE(signonMinimised);
    EXPECT_TRUE(propertiesMinimisedForTheColourDialog);
    EXPECT_FALSE(w.isMinimized());
}

#include "SignonSettingsTest.moc"

// The settings hold Unicode text: a font named with a letter beyond ASCII is read as that name.
TEST(SignonSettings, AFontNameWithALetterBeyondAsciiIsReadAsWritten) {
    // The two bytes C3 A9 are one letter in UTF-8 and become the single byte E9 in the window's
    // text. Were they passed on unchanged, the name would have one character too many and match no
    // installed face.
    WriteSetting(Settings::IntroTextFont, "Caf\xC3\xA9 Sans^14");  // UTF-8, as an editor writes it
    TfrmSignon w;
    EXPECT_EQ(w.IntroFont().Name, "Caf\xE9 Sans");  // the window's 8-bit text
    EXPECT_EQ(w.IntroFont().Size, 14);
}
