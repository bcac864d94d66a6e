// The sign-on window's settings: where and how large it opens, and the background colour and
// font of its introductory text, kept per user under the current user's Software\Orvel\Signon:
//   "SignonPos"      "0", or mode "^" top "^" left (mode 1 "Current", 2 "Remember")
//   "SignonSiz"      "0", or mode "^" width "^" height
//   "IntroBackClr"   colour number (signed 32-bit decimal)
//   "IntroTextClr"   colour number
//   "IntroTextFont"  face "^" size in points
//   "IntroTextStyle" letters B, I, U, S
// A colour number is red + 256 * green + 65536 * blue, or a system colour: its index with the
// top byte 255 (the window colour -16777211, the window-text colour -16777208).
#pragma once
#include "SettingsTable.h"

#include <QColor>
#include <QDialog>
#include <QFont>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <QGroupBox>
#include <QStringList>

class QWidget;
class QButtonGroup;
class QRadioButton;
class QPushButton;

namespace orvel {
class TfrmSignonConfig;

using TColor = int32_t;
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
constexpr TColor clBlack = 0;

// The platform's colour for a colour number (system colours from the application's palette).
QColor ColorToQColor(TColor color);
TColor QColorToColor(const QColor& color);

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

// A font as the settings describe it: face, size in points, style and colour.
struct TSignonFont {
    std::string Name = "Courier New";
    int Size = 11;
    TFontStyles Style = 0;
    TColor Color = clWindowText;
    bool operator==(const TSignonFont&) const = default;
};
QFont ToQFont(const TSignonFont& font);
TSignonFont FromQFont(const QFont& font, TColor color);
// The font that the machine's fonts show for font: the face, size and style they resolved it to.
TSignonFont ResolvedFont(const QFont& font, TColor color);

// "B", "I", "U", "S" in this order for the styles in the set.
std::string StoreFontStyle(TFontStyles style);
// The styles whose capital letters occur anywhere in the text.
TFontStyles RestoreFontStyles(const std::string& text);

class TSignonValues {
public:
    TSignonValues();
    virtual ~TSignonValues() = default;
    virtual void Clear();

    void SetSize(const std::string& value);
    void SetPosition(const std::string& value);
    void SetIntroFont(const std::string& value);
    void SetIntroFontStyles(const std::string& value);
    void SetTextColor(TColor value);
    void SetFont(const TSignonFont& font);
    void SetEqual(const TSignonValues& equalToValue);

    int FHeight = 0, FWidth = 0;
    TColor FTextColor = clWindowText;
    std::string FPosition, FSize, FIntroFont, FIntroFontStyles;
    TColor FBackColor = clWindow;
    TSignonFont FFont;
    TFontStyles FFontStyles = 0;
    int FTop = 0, FLeft = 0;
};

// Module state, one per process.
extern std::unique_ptr<TSignonValues> SignonDefaults;  // the sign-on window's designed look
extern std::unique_ptr<TSignonValues> InitialValues;   // the settings in force
extern std::string strPosition, strSize;
extern TfrmSignonConfig* frmSignonConfig;  // the properties window while it is shown
extern bool IsSharedBroker;

// The platform's colour and font dialogs. Each gets the value to start from and returns true
// with the chosen value, or false when the user cancelled. Tests install answerers; empty:
// QColorDialog / QFontDialog.
using TColorDialogRunner = std::function<bool(TColor& color)>;
using TFontDialogRunner = std::function<bool(TSignonFont& font)>;
TColorDialogRunner SetColorDialogRunner(TColorDialogRunner runner);
TFontDialogRunner SetFontDialogRunner(TFontDialogRunner runner);

// The part of the sign-on window that its settings read and change: the window's placement in
// the settings' terms (outer size, outer top-left corner) and the look of its introductory text
// (colours as colour numbers, the font as the settings describe it). The sign-on window derives
// from it and hands itself to the settings.
class TSignonWindowLook {
public:
    explicit TSignonWindowLook(QWidget& window) : FWindow(window) {}
    TSignonWindowLook(const TSignonWindowLook&) = delete;
    TSignonWindowLook& operator=(const TSignonWindowLook&) = delete;
    virtual ~TSignonWindowLook() = default;

    // The view of the introductory text, whose look the settings set.
    void SetIntroView(QWidget* view) { FIntroView = view; }
    void SetIntroBackColor(TColor color);
    TColor IntroBackColor() const { return FIntroBackColor; }
    void SetIntroFont(const TSignonFont& font);
    const TSignonFont& IntroFont() const { return FIntroFont; }
    // The intro font as the view really shows it: the face, size and style that the machine's
    // fonts resolved it to (a face that is not installed shows as another), in its colour.
    TSignonFont ShownIntroFont() const;

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetBounds(int left, int top, int width, int height);
    void SetWindowSize(int width, int height);
    void PlaceAt(int left, int top);
    void CentreOnScreen();

private:
    QWidget& FWindow;
    QWidget* FIntroView = nullptr;
    TColor FIntroBackColor = clWindow;
    TSignonFont FIntroFont;
};

class TSignonConfiguration {
public:
    // The settings of this sign-on window (none: the values are edited and stored, no window
    // follows them).
    explicit TSignonConfiguration(TSignonWindowLook* signonWindow = nullptr);
    virtual ~TSignonConfiguration() = default;

    virtual void ResetToDefaults();
    virtual void UserClickedOK();
    virtual void IntroBackColor();
    virtual void FontDialog();
    virtual int ShowModal();

    void ReadRegistrySettings();
    void UpdateWindow();

    std::string OrigHelp;
    TColor FIntroBackColor = clWindow;
    std::string FIntroFontValue;
    std::string FIntroFontStyles;
    TColor FIntroTextColor = clWindowText;
    std::string FPosition, FSize;

private:
    TSignonWindowLook* FSignonWindow;
};

// The two steps the sign-on window runs on itself: at its creation (after it recorded its
// designed look in SignonDefaults) and when it closes.
void ApplySignonSettings(TSignonWindowLook& signonWindow);
void StoreSignonSettingsOnClose(const TSignonWindowLook& signonWindow);

// A radio group: a framed group of exclusive choices with an index (-1: none chosen).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);
    int ItemIndex() const;
    void SetItemIndex(int index);  // out of range: none chosen
    QRadioButton* Item(int index) const;
signals:
    // The user chose an entry (not emitted by SetItemIndex).
    void Clicked();

private:
    QButtonGroup* FGroup;
};

// The properties window "Sign-on Properties".
class TfrmSignonConfig : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSignonConfig(QWidget* owner = nullptr);

    TSignonConfiguration* FController = nullptr;
    TRadioGroup* rgrWindowPosition;
    TRadioGroup* rgrWindowSize;
    QGroupBox* grpIntroText;
    TRadioGroup* rgrIntroBackClr;
    QPushButton* btnChangeFont;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    QPushButton* btnDefaults;

    // Esc and the close box end the window as its Cancel button does.
    void reject() override;
};

}  // namespace orvel
