/*
 * Keeps the sign-on window's placement, background colour and text font in per-user settings and
 * lets the user edit them in a modal properties window. ReadRegistrySettings loads the stored
 * texts over SignonDefaults into InitialValues, and ApplySignonSettings puts the result on the
 * sign-on window. ShowModal copies those values into working fields, which the colour and font
 * dialogs change. Only OK compares them with InitialValues, stores the differences and updates the
 * window. SignonDefaults has to hold the designed look before anything is read, because each load
 * and each reset starts from it. The position and size texts are also kept in strPosition and
 * strSize, which StoreSignonSettingsOnClose consults when the window closes.
 */
#include "Sgnoncnf.h"

#include "Application.h"
#include "Exceptions.h"
#include "FormSupport.h"
#include "HelpFile.h"
#include "MFunStr.h"
#include "MessageBox.h"
#include "PZKRich20.h"
#include "SettingsTable.h"
#include "Trpcb.h"
#include "WidgetPlatform.h"
#include "fSgnonDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QColorDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvel {

std::unique_ptr<TSignonValues> SignonDefaults;
std::unique_ptr<TSignonValues> InitialValues;
// The position and size texts last read, confirmed or reset. They stay empty when nothing is
// stored. Their first field decides at closing time whether the window's current placement is
// written back.
std::string strPosition, strSize;
TfrmSignonConfig* frmSignonConfig = nullptr;
// While true, the properties window is minimized as long as a colour or font dialog is open, and
// shown again afterwards.
bool IsSharedBroker = false;

namespace {
// Function-local, so the runner is constructed at its first use, whichever caller comes first.
// SetColorDialogRunner and RunColorDialog share this one object through the returned reference.
TColorDialogRunner& ColorRunner() {
    static TColorDialogRunner r;
    return r;
}
TFontDialogRunner& FontRunner() {
    static TFontDialogRunner r;
    return r;
}

// Writes color only when it returns true, so a cancelled dialog leaves the caller's value as it
// was.
bool RunColorDialog(TColor& color) {
    if (ColorRunner()) return ColorRunner()(color);
    // Owned by the properties window and above it (it stays on top).
    TOwnedWindow<QColorDialog> dialog(ColorToQColor(color), AnsweringWindow());
    AsksTheUser(dialog.Get());
    // exec() runs its own event loop, in which the owning window can go and take the dialog with
    // it. Get() is therefore tested again before the dialog is asked for its colour.
    if (dialog->exec() != QDialog::Accepted || !dialog.Get()) return false;
    const QColor chosen = dialog->selectedColor();
    if (!chosen.isValid()) return false;
    color = QColorToColor(chosen);
    return true;
}

bool RunFontDialog(TSignonFont& font) {
    if (FontRunner()) return FontRunner()(font);
    TOwnedWindow<QFontDialog> dialog(ToQFont(font), AnsweringWindow());
    AsksTheUser(dialog.Get());
    if (dialog->exec() != QDialog::Accepted || !dialog.Get()) return false;
    // The font dialog offers no colour, so the colour that came in is carried over to the result.
    font = FromQFont(dialog->selectedFont(), font.Color);
    return true;
}

// A value equal to the default is deleted, any other one written.
// The font's name is the system's 8-bit text; the settings hold it as Unicode text (UTF-8).
std::string FontFromSetting(const std::string& utf8) {
    return StdStr(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}
std::string FontToSetting(const std::string& text) { return QStr(text).toUtf8().toStdString(); }

// Deleting works as "use the default" because ReadRegistrySettings skips a setting that reads back
// empty and keeps the value it started from.
void StoreUnlessDefault(const TSetting& setting, const std::string& value, bool isDefault) {
    if (isDefault) DeleteSetting(setting);
    else WriteSetting(setting, value);
}

// Fields count from 1: of "2^100^50", field 1 is the mode "2", field 2 is "100" and field 3 is
// "50".
std::string Field(const std::string& s, int n) { return Piece(s, "^", n); }

// The window's foreground window, brought back when the object goes.
struct TForeground {
    // Taken when the object is created, so declare it before any dialog opens. The QPointer turns
    // null if that window is destroyed in the meantime.
    QPointer<QWidget> window = ForegroundWindow();
    ~TForeground() { BringToFront(window); }
};
} // namespace

QColor ColorToQColor(TColor color) {
    // The unsigned view makes the top byte testable: -16777211 is 0xFF000005, so it is a system
    // colour with index 5. A number such as 255 has a zero top byte and is plain red.
    const uint32_t v = static_cast<uint32_t>(color);
    if ((v & 0xFF000000u) == 0xFF000000u) {
        // The palette is read at each call, so a system colour follows the application's palette
        // as it is at that moment. An index without a case below gets the palette's window role.
        const QPalette pal = QApplication::palette();
        switch (v & 0xFFFFFFu) {
        case 5: return pal.color(QPalette::Base);             // window
        case 8: return pal.color(QPalette::Text);             // window text
        case 15: return pal.color(QPalette::Button);          // button face
        case 18: return pal.color(QPalette::ButtonText);      // button text
        case 13: return pal.color(QPalette::Highlight);       // highlight
        case 14: return pal.color(QPalette::HighlightedText); // highlight text
        default: return pal.color(QPalette::Window);
        }
    }
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

// The top byte of the result is 0, so a colour picked in the dialog is never a system colour.
// White becomes 16777215 and stays white, even where the window colour clWindow looks the same.
// Alpha is dropped.
TColor QColorToColor(const QColor& c) {
    return static_cast<TColor>(static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
                               (static_cast<uint32_t>(c.blue()) << 16));
}

QFont ToQFont(const TSignonFont& f) {
    // Bold goes in with the face and size; the other three styles are set on the finished font.
    QFont q = DesignFontPoints(QStr(f.Name), f.Size, (f.Style & fsBold) != 0);
    q.setItalic(f.Style & fsItalic);
    q.setUnderline(f.Style & fsUnderline);
    q.setStrikeOut(f.Style & fsStrikeOut);
    return q;
}

namespace {
// The settings' font of a font's description (QFont) or of what it resolved to (QFontInfo).
template <class TFontDescription>
TSignonFont SignonFontOf(const TFontDescription& q, TColor color) {
    TSignonFont f;
    f.Name = StdStr(q.family());
    f.Size = q.pointSize() > 0 ? q.pointSize() : static_cast<int>(q.pointSizeF() + 0.5);
    f.Style = static_cast<TFontStyles>((q.bold() ? fsBold : 0) | (q.italic() ? fsItalic : 0) |
                                       (q.underline() ? fsUnderline : 0) | (q.strikeOut() ? fsStrikeOut : 0));
    f.Color = color;
    return f;
}
} // namespace

TSignonFont FromQFont(const QFont& q, TColor color) { return SignonFontOf(q, color); }

TSignonFont ResolvedFont(const QFont& q, TColor color) { return SignonFontOf(QFontInfo(q), color); }

// The fixed letter order matters because UserClickedOK compares styles as text. Bold with italic
// is 1 + 2 = 3 and always gives "BI".
std::string StoreFontStyle(TFontStyles style) {
    std::string s;
    if (style & fsBold) s += "B";
    if (style & fsItalic) s += "I";
    if (style & fsUnderline) s += "U";
    if (style & fsStrikeOut) s += "S";
    return s;
}

// Order does not matter here and other characters are ignored: "SB" gives 8 + 1 = 9, the same set
// as "BS".
TFontStyles RestoreFontStyles(const std::string& text) {
    TFontStyles s = 0;
    if (text.find('B') != std::string::npos) s |= fsBold;
    if (text.find('I') != std::string::npos) s |= fsItalic;
    if (text.find('U') != std::string::npos) s |= fsUnderline;
    if (text.find('S') != std::string::npos) s |= fsStrikeOut;
    return s;
}

// --- TSignonValues ---------------------------------------------------------------------------

TSignonValues::TSignonValues() { Clear(); }

// The constructor runs this version even for a derived class, since virtual calls made there do
// not reach an override.
void TSignonValues::Clear() {
    FHeight = 0;
    FWidth = 0;
    FTextColor = clWindowText;
    FPosition.clear();
    FSize.clear();
    FIntroFont.clear();
    FIntroFontStyles.clear();
    FBackColor = clWindow;
    FFont = TSignonFont{"Courier New", 11, 0, clWindowText};
    FFontStyles = 0;
}

// Any text but "0" must carry numbers in fields 2 and 3, the empty text included, or StrToInt
// fails. "2^640^480" sets width 640 and height 480, whereas "0" leaves both numbers as they were.
void TSignonValues::SetSize(const std::string& value) {
    FSize = value;
    if (value != "0") {
        FWidth = StrToInt(Field(value, 2));
        FHeight = StrToInt(Field(value, 3));
    }
}

// The order is top before left: "2^100^50" sets FTop to 100 and FLeft to 50. As with SetSize, "0"
// changes only the text.
void TSignonValues::SetPosition(const std::string& value) {
    FPosition = value;
    if (value != "0") {
        FTop = StrToInt(Field(value, 2));
        FLeft = StrToInt(Field(value, 3));
    }
}

// Splits a text such as "Courier New^11" into face and size. The style and colour of FFont stay,
// because they come from their own settings.
void TSignonValues::SetIntroFont(const std::string& value) {
    FIntroFont = value;
    FFont.Name = Field(value, 1);
    FFont.Size = StrToInt(Field(value, 2));
}

void TSignonValues::SetIntroFontStyles(const std::string& value) {
    FIntroFontStyles = value;
    FFont.Style = value.empty() ? 0 : RestoreFontStyles(value);
}

// Keeps the font's colour equal to the text colour. The sign-on window receives the colour only as
// part of FFont.
void TSignonValues::SetTextColor(TColor value) {
    FTextColor = value;
    FFont.Color = value;
}

// Works in the other direction from SetIntroFont and SetIntroFontStyles: it builds from the font
// the texts that those two take apart.
void TSignonValues::SetFont(const TSignonFont& font) {
    FFont = font;
    FIntroFont = font.Name + "^" + IntToStr(font.Size);
    FIntroFontStyles = StoreFontStyle(font.Style);
}

// Position, size, font and styles go through the setters, which parse the other object's texts.
// That object must therefore hold "0" or complete texts, and a font text with a size. The font's
// style and colour are not copied directly but follow from SetIntroFontStyles and SetTextColor.
void TSignonValues::SetEqual(const TSignonValues& o) {
    FBackColor = o.FBackColor;
    FFont.Name = o.FFont.Name;
    FFont.Size = o.FFont.Size;
    FFontStyles = o.FFontStyles;
    FHeight = o.FHeight;
    SetIntroFont(o.FIntroFont);
    SetIntroFontStyles(o.FIntroFontStyles);
    FLeft = o.FLeft;
    SetPosition(o.FPosition);
    SetSize(o.FSize);
    SetTextColor(o.FTextColor);
    FTop = o.FTop;
    FWidth = o.FWidth;
}

// --- TSignonWindowLook -----------------------------------------------------------------------

void TSignonWindowLook::SetIntroBackColor(TColor color) {
    // The colour is recorded even when no view is set, so IntroBackColor() still reports it.
    FIntroBackColor = color;
    if (!FIntroView) return;
    // Changes one role in a copy of the view's palette, so the text colour that SetIntroFont puts
    // there survives, and the other way round.
    QPalette pal = FIntroView->palette();
    pal.setColor(QPalette::Base, ColorToQColor(color));
    FIntroView->setPalette(pal);
}

void TSignonWindowLook::SetIntroFont(const TSignonFont& font) {
    FIntroFont = font;
    if (!FIntroView) return;
    FIntroView->setFont(ToQFont(font));
    QPalette pal = FIntroView->palette();
    pal.setColor(QPalette::Text, ColorToQColor(font.Color));
    FIntroView->setPalette(pal);
}

TSignonFont TSignonWindowLook::ShownIntroFont() const {
    // Without a view, the recorded font is resolved instead. The colour comes from FIntroFont
    // because a QFont has none.
    return ResolvedFont(FIntroView ? FIntroView->font() : ToQFont(FIntroFont), FIntroFont.Color);
}

int TSignonWindowLook::Left() const { return WindowLeft(&FWindow); }
int TSignonWindowLook::Top() const { return WindowTop(&FWindow); }
int TSignonWindowLook::Width() const { return OuterWidth(&FWindow); }
int TSignonWindowLook::Height() const { return OuterHeight(&FWindow); }
void TSignonWindowLook::SetBounds(int left, int top, int width, int height) {
    SetOuterSize(&FWindow, width, height);
    PlaceWindow(&FWindow, left, top);
}
void TSignonWindowLook::SetWindowSize(int width, int height) { SetOuterSize(&FWindow, width, height); }
void TSignonWindowLook::PlaceAt(int left, int top) { PlaceWindow(&FWindow, left, top); }
void TSignonWindowLook::CentreOnScreen() { CenterOnScreen(&FWindow); }

// --- TSignonConfiguration --------------------------------------------------------------------

TColorDialogRunner SetColorDialogRunner(TColorDialogRunner runner) {
    // Hands the former runner back so that the caller can reinstall it later. An empty runner
    // brings back the Qt dialog. The moved-from object has no defined content until the next line
    // assigns it.
    TColorDialogRunner old = std::move(ColorRunner());
    ColorRunner() = std::move(runner);
    return old;
}

TFontDialogRunner SetFontDialogRunner(TFontDialogRunner runner) {
    TFontDialogRunner old = std::move(FontRunner());
    FontRunner() = std::move(runner);
    return old;
}

TSignonConfiguration::TSignonConfiguration(TSignonWindowLook* signonWindow) : FSignonWindow(signonWindow) {
    // Created only when missing, so a look that was recorded earlier survives and later
    // configurations share the same two objects.
    if (!SignonDefaults) SignonDefaults = std::make_unique<TSignonValues>();
    if (!InitialValues) InitialValues = std::make_unique<TSignonValues>();
}

// Reloads InitialValues completely: first the starting values, then each setting that is not
// empty. A number that cannot be converted raises an exception to the caller.
void TSignonConfiguration::ReadRegistrySettings() {
    TSignonValues& v = *InitialValues;
    v.SetEqual(*SignonDefaults);
    // The fields are set directly, so the position and size start as "0" (centred, normal size)
    // while the numbers copied from the defaults stay.
    v.FPosition = '0';
    v.FSize = '0';
    v.FBackColor = clWindow;
    v.SetTextColor(clWindowText);
    // Also kept in the module variable, because StoreSignonSettingsOnClose needs the mode later.
    // If nothing is stored it is empty, has no mode "2", and nothing is written at closing.
    strPosition = ReadSetting(Settings::SignonPos);
    if (!strPosition.empty()) v.SetPosition(strPosition);
    strSize = ReadSetting(Settings::SignonSiz);
    if (!strSize.empty()) v.SetSize(strSize);
    const std::string back = ReadSetting(Settings::IntroBackClr);
    if (!back.empty()) v.FBackColor = StrToInt(back);
    const std::string font = FontFromSetting(ReadSetting(Settings::IntroTextFont));
    if (!font.empty()) v.SetIntroFont(font);
    const std::string textColor = ReadSetting(Settings::IntroTextClr);
    // Goes through SetTextColor so that the font's colour changes along with it.
    if (!textColor.empty()) v.SetTextColor(StrToInt(textColor));
    const std::string style = ReadSetting(Settings::IntroTextStyle);
    if (!style.empty()) v.SetIntroFontStyles(style);
}

// Loads the settings and applies them in the order size, place, colours and font. The defaults'
// width and height are used when the size is "0".
void ApplySignonSettings(TSignonWindowLook& w) {
    TSignonConfiguration config(&w);
    config.ReadRegistrySettings();
    const TSignonValues& v = *InitialValues;
    const TSignonValues& d = *SignonDefaults;
    int width = d.FWidth, height = d.FHeight;
    if (v.FSize != "0") {
        try {
            width = StrToInt(Field(strSize, 2));
            height = StrToInt(Field(strSize, 3));
        } catch (const EConvertError&) {
            width = d.FWidth;
            height = d.FHeight;
        }
    }
    // The size comes before the placement, since centring depends on how large the window is.
    w.SetWindowSize(width, height);
    bool centred = true;
    if (v.FPosition != "0") {
        try {
            const int top = StrToInt(Field(strPosition, 2));
            const int left = StrToInt(Field(strPosition, 3));
            w.PlaceAt(left, top);
            centred = false;
        } catch (const EConvertError&) {
        }
    }
    if (centred) w.CentreOnScreen();
    // A background of 0 is shown as the window colour; InitialValues keeps the 0.
    w.SetIntroBackColor(v.FBackColor == clBlack ? clWindow : v.FBackColor);
    w.SetIntroFont(v.FFont);
}

void StoreSignonSettingsOnClose(const TSignonWindowLook& w) {
    // Only mode 2 ("Remember") follows the window. With "2^640^480" stored and the window now 800
    // by 600, "2^800^600" is written. In mode 1 the text confirmed with OK stays.
    if (Field(strSize, 1) == "2") {
        strSize = "2^" + IntToStr(w.Width()) + "^" + IntToStr(w.Height());
        WriteSetting(Settings::SignonSiz, strSize);
    }
    if (Field(strPosition, 1) == "2") {
        strPosition = "2^" + IntToStr(w.Top()) + "^" + IntToStr(w.Left());
        WriteSetting(Settings::SignonPos, strPosition);
    }
}

// Returns the window's result: mrOk stores the changes, mrIgnore offers the reset, and any other
// result leaves the settings alone.
int TSignonConfiguration::ShowModal() {
    ReadRegistrySettings();
    auto window = std::make_unique<TfrmSignonConfig>();
    window->FController = this;
    frmSignonConfig = window.get();
    OrigHelp = Application().HelpFile;
    // Its destructor also runs when something below throws, so neither the global pointer nor the
    // help file outlasts this call.
    struct Restore {
        TSignonConfiguration* c;
        ~Restore() {
            frmSignonConfig = nullptr;
            Application().HelpFile = c->OrigHelp;
        }
    } restore{this};
    Application().HelpFile = ReadSettingFileName(Settings::BrokerDr) + "\\quormet.hlp";
    window->rgrIntroBackClr->SetItemIndex(0);
    // SetItemIndex does not emit Clicked, so the handler is called by hand. With index 0 it only
    // loads the working colour from InitialValues and asks nothing.
    IntroBackColor();
    // The mode number is also the index of the radio button: "0" selects the first, "2^100^50" the
    // third. A text without a leading number selects none.
    window->rgrWindowPosition->SetItemIndex(StrToIntDef(Field(InitialValues->FPosition, 1), -1));
    window->rgrWindowSize->SetItemIndex(StrToIntDef(Field(InitialValues->FSize, 1), -1));
    // Working copies, so the dialogs can change them freely. Cancel simply never compares or
    // stores them.
    FIntroFontValue = InitialValues->FIntroFont;
    FIntroTextColor = InitialValues->FTextColor;
    FIntroFontStyles = InitialValues->FIntroFontStyles;
    ShowApplicationAndFocusOK(Application());
    window->btnCancel->setFocus();
    const int result = window->exec();
    // Must run before the window is released, because UserClickedOK reads the chosen radio buttons
    // through frmSignonConfig.
    if (result == mrOk) UserClickedOK();
    else if (result == mrIgnore) ResetToDefaults();
    window.reset();
    return result;
}

// Index 1 ("Select New") asks whether to take the default and opens the colour dialog if not;
// index 0 returns to the colour in force. Only FIntroBackColor changes here, nothing is stored.
void TSignonConfiguration::IntroBackColor() {
    // Declared first and therefore destroyed last: the former foreground window comes back only
    // after the dialogs below are gone.
    TForeground foreground;
    TfrmSignonConfig* w = frmSignonConfig;
    const int index = w ? w->rgrIntroBackClr->ItemIndex() : 0;
    if (index == 1) {
        // The inner block destroys the question window before the colour dialog opens.
        int answer;
        {
            TfrmSignonDialog question;
            BringToFront(&question);
            answer = question.exec();
        }
        if (answer == mrOk) {
            FIntroBackColor = clWindow;
        } else {
            ShowApplicationAndFocusOK(Application());
            if (IsSharedBroker && w) w->showMinimized();
            TColor chosen = FIntroBackColor;
            if (RunColorDialog(chosen)) FIntroBackColor = chosen;
            if (w) w->showNormal();
        }
    } else if (index == 0) {
        FIntroBackColor = InitialValues->FBackColor;
    }
}

void TSignonConfiguration::FontDialog() {
    // The font in force, and the result when the dialog is cancelled or confirmed without a
    // change.
    const TSignonFont temporary = InitialValues->FFont;
    TForeground foreground;
    TfrmSignonConfig* w = frmSignonConfig;
    TSignonFont chosen;
    int answer;
    {
        TfrmSignonDialog question;
        question.lblQuestion->setText("Do you want to use the Default Font face and size?");
        BringToFront(&question);
        answer = question.exec();
    }
    if (answer == mrOk) {
        chosen = SignonDefaults->FFont;
    } else {
        // The dialog opens on the font that the sign-on window shows; confirmed as it opened,
        // it leaves the font in force as it is.
        const TSignonFont shown = FSignonWindow ? FSignonWindow->ShownIntroFont()
                                                : ResolvedFont(ToQFont(temporary), temporary.Color);
        TSignonFont dialogFont = shown;
        ShowApplicationAndFocusOK(Application());
        if (IsSharedBroker && w) w->showMinimized();
        // Comparing with the shown font keeps a substitute out of the settings. If the stored face
        // is not installed and the machine shows another one, confirming it untouched still yields
        // the stored face.
        chosen = RunFontDialog(dialogFont) && dialogFont != shown ? dialogFont : temporary;
        if (w) w->showNormal();
    }
    // Same form as SetIntroFont parses, such as "Courier New^11", so UserClickedOK can compare it
    // as text with the value in force.
    FIntroFontValue = chosen.Name + "^" + IntToStr(chosen.Size);
    FIntroFontStyles = StoreFontStyle(chosen.Style);
    FIntroTextColor = chosen.Color;
}

// Builds the position and size texts from the radio buttons and the sign-on window's current
// bounds. Then, for each value that differs from InitialValues, it updates InitialValues and the
// stored setting.
void TSignonConfiguration::UserClickedOK() {
    TfrmSignonConfig* w = frmSignonConfig;
    const TSignonWindowLook* s = FSignonWindow;
    const int p = w ? w->rgrWindowPosition->ItemIndex() : 0;
    const int z = w ? w->rgrWindowSize->ItemIndex() : 0;
    const int top = s ? s->Top() : 0, left = s ? s->Left() : 0;
    const int width = s ? s->Width() : 0, height = s ? s->Height() : 0;
    // Mode 2 with top 100 and left 50 gives "2^100^50"; mode 0 stores no coordinates, only "0".
    FPosition = p == 0 ? "0" : IntToStr(p) + "^" + IntToStr(top) + "^" + IntToStr(left);
    // Set even when the text has not changed, since closing the sign-on window goes by this
    // variable and not by InitialValues.
    strPosition = FPosition;
    FSize = z == 0 ? "0" : IntToStr(z) + "^" + IntToStr(width) + "^" + IntToStr(height);
    strSize = FSize;

    TSignonValues& v = *InitialValues;
    const TSignonValues& d = *SignonDefaults;
    if (FIntroBackColor != v.FBackColor) {
        v.FBackColor = FIntroBackColor;
        StoreUnlessDefault(Settings::IntroBackClr, IntToStr(FIntroBackColor), FIntroBackColor == d.FBackColor);
    }
    if (FIntroTextColor != v.FTextColor) {
        // The setters here and below keep the parts of v.FFont in step with the texts;
        // UpdateWindow passes that font to the window.
        v.SetTextColor(FIntroTextColor);
        StoreUnlessDefault(Settings::IntroTextClr, IntToStr(FIntroTextColor), FIntroTextColor == d.FTextColor);
    }
    if (FIntroFontValue != v.FIntroFont) {
        v.SetIntroFont(FIntroFontValue);
        StoreUnlessDefault(Settings::IntroTextFont, FontToSetting(FIntroFontValue), FIntroFontValue == d.FIntroFont);
    }
    if (FIntroFontStyles != v.FIntroFontStyles) {
        v.SetIntroFontStyles(FIntroFontStyles);
        StoreUnlessDefault(Settings::IntroTextStyle, FIntroFontStyles, FIntroFontStyles == d.FIntroFontStyles);
    }
    if (FPosition != v.FPosition) {
        v.SetPosition(FPosition);
        StoreUnlessDefault(Settings::SignonPos, FPosition, FPosition == d.FPosition);
    }
    if (FSize != v.FSize) {
        v.SetSize(FSize);
        StoreUnlessDefault(Settings::SignonSiz, FSize, FSize == d.FSize);
    }
    UpdateWindow();
}

void TSignonConfiguration::ResetToDefaults() {
    // Any answer but Yes leaves the settings, InitialValues and the window untouched.
    if (ShowMessageBox("Are you sure you want to reset all settings to their defaults?", "", mbYesNo,
                       TMsgKind::Warning) != mrYes)
        return;
    for (const TSetting* setting : {&Settings::SignonPos, &Settings::SignonSiz, &Settings::IntroBackClr,
                                    &Settings::IntroTextClr, &Settings::IntroTextFont, &Settings::IntroTextStyle})
        DeleteSetting(*setting);
    // Clears a "Remember" mode as well. Otherwise closing the sign-on window would write back the
    // position and size that were just deleted.
    strPosition = '0';
    strSize = '0';
    InitialValues->SetEqual(*SignonDefaults);
    UpdateWindow();
}

void TSignonConfiguration::UpdateWindow() {
    TSignonWindowLook* w = FSignonWindow;
    if (!w) return;
    w->SetIntroBackColor(InitialValues->FBackColor);
    w->SetIntroFont(InitialValues->FFont);
    const TSignonValues& d = *SignonDefaults;
    w->SetBounds(d.FLeft, d.FTop, d.FWidth, d.FHeight);
}

// --- TRadioGroup, TfrmSignonConfig ----------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), FGroup(new QButtonGroup(this)) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setVerticalSpacing(0);
    // Rounds up, and the buttons fill column by column. Three items in 1 column give 3 rows; two
    // items in 2 columns give (2 + 1) / 2 = 1 row, side by side. columns must be at least 1.
    const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        // The id is the item's index, so checkedId() can serve as ItemIndex, with -1 when none is
        // checked.
        FGroup->addButton(b, i);
        layout->addWidget(b, i % rows, i / rows);
    }
    FGroup->setExclusive(true);
    // buttonClicked comes from clicks and not from setChecked, which is why SetItemIndex stays
    // silent.
    connect(FGroup, &QButtonGroup::buttonClicked, this, [this] { emit Clicked(); });
}

int TRadioGroup::ItemIndex() const { return FGroup->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
    if (index >= 0 && FGroup->button(index)) {
        FGroup->button(index)->setChecked(true);
        return;
    }
    if (QAbstractButton* b = FGroup->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so the rule is
        // suspended for that one step.
        FGroup->setExclusive(false);
        b->setChecked(false);
        FGroup->setExclusive(true);
    }
}

// Null for an index without a button, which ends the naming loop in the TfrmSignonConfig
// constructor.
QRadioButton* TRadioGroup::Item(int index) const { return qobject_cast<QRadioButton*>(FGroup->button(index)); }

TfrmSignonConfig::TfrmSignonConfig(QWidget* owner) : QDialog(owner) {
    setObjectName("frmSignonConfig");
    setWindowTitle("Sign-on Properties");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);  // a dialog border (Windows)
    SetDesignFont(this, "Courier New", 11, true);
    setFixedSize(401, 258);
    CenterOnScreen(this);

    rgrWindowPosition = new TRadioGroup("Window Position", {"&Center", "C&urrent", "&Remember"}, 1, this);
    rgrWindowPosition->setObjectName("rgrWindowPosition");
    rgrWindowPosition->setGeometry(8, 8, 185, 97);
    rgrWindowSize = new TRadioGroup("Window Size", {"&Normal", "Curren&t", "Re&member"}, 1, this);
    rgrWindowSize->setObjectName("rgrWindowSize");
    rgrWindowSize->setGeometry(208, 8, 185, 97);

    grpIntroText = new QGroupBox("Intro Text", this);
    grpIntroText->setObjectName("grpIntroText");
    grpIntroText->setGeometry(8, 112, 385, 97);
    rgrIntroBackClr = new TRadioGroup("Background Color", {"Curr&ent", "&Select New"}, 2, grpIntroText);
    rgrIntroBackClr->setObjectName("rgrIntroBackClr");
    rgrIntroBackClr->setGeometry(8, 20, 250, 60);
    btnChangeFont = new QPushButton("Change &Font", grpIntroText);
    btnChangeFont->setObjectName("btnChangeFont");
    btnChangeFont->setGeometry(266, 36, 110, 27);
    // Names of the radio buttons follow their group's name.
    for (TRadioGroup* g : {rgrWindowPosition, rgrWindowSize, rgrIntroBackClr})
        for (int i = 0; g->Item(i); ++i) g->Item(i)->setObjectName(g->objectName() + QString::number(i));

    auto button = [this](const char* text, const char* name, int x) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(x, 220, 89, 27);
        // A QDialog button with auto-default becomes the default when it has the focus. Turning
        // this off leaves Cancel as the default button for Enter, wherever the focus is.
        b->setAutoDefault(false);
        return b;
    };
    btnOK = button("&OK", "btnOK", 8);
    btnCancel = button("Cancel", "btnCancel", 106);
    btnHelp = button("&Help", "btnHelp", 204);
    btnDefaults = button("&Defaults", "btnDefaults", 302);
    btnCancel->setDefault(true);
    btnChangeFont->setAutoDefault(false);

    // The code given to done() is what exec() returns, and ShowModal chooses its action by it. The
    // buttons store nothing themselves.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnDefaults, &QPushButton::clicked, this, [this] { done(mrIgnore); });
    // The help file is read at the click, so it is the one ShowModal has set for the time of the
    // dialog.
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpFile(Application().HelpFile, 2); });
    connect(rgrIntroBackClr, &TRadioGroup::Clicked, this, [this] {
        // ShowModal sets the controller after construction; without one the click does nothing.
        if (!FController) return;
        try {
            FController->IntroBackColor();
        } catch (const std::exception& e) {
            // Exceptions must not pass through Qt's signal delivery, so they end here and go to
            // the application's handler. The properties window stays open.
            Application().HandleException(e);
        }
    });
    connect(btnChangeFont, &QPushButton::clicked, this, [this] {
        if (!FController) return;
        try {
            FController->FontDialog();
        } catch (const std::exception& e) {
            Application().HandleException(e);
        }
    });
    btnCancel->setFocus();
}

void TfrmSignonConfig::reject() { done(mrCancel); }

}  // namespace orvel
