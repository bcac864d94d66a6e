// What the broker's windows share: their design fonts, their outer sizes and their placement.
//
// Fonts: the windows name the faces they were designed with ("MS Sans Serif", "Courier New",
// "Fixedsys", "System", "Small Fonts") and character heights in pixels; a machine without such
// a face gets the nearest one it has (a fixed-pitch face for the fixed-pitch designs, a
// sans-serif face otherwise).
//
// Sizes: a window's designed width and height are its outer size, frame and title bar
// included. Qt sizes the client area, so the outer size is the client size plus a standard
// frame of FrameWidth x FrameHeight pixels (on Windows the frame Windows gives a window of its
// kind). Windows designed by their client area use the client size directly. A window's place is
// its outer corner (on Windows the window rectangle's, as the system's windows were placed).
#pragma once
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QString>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTextEdit;
class QWidget;

namespace orvel {

QFont DesignFont(const QString& face, int pixelHeight, bool bold = false);
// A font whose size is given in points (the intro text's size settings).
QFont DesignFontPoints(const QString& face, int pointSize, bool bold = false);
void SetDesignFont(QWidget* widget, const QString& face, int pixelHeight, bool bold = false);

constexpr int FrameWidth = 8;
constexpr int FrameHeight = 27;
void SetOuterSize(QWidget* window, int width, int height);
int OuterWidth(const QWidget* window);
int OuterHeight(const QWidget* window);
// Places the window's outer top-left corner.
void PlaceWindow(QWidget* window, int left, int top);
int WindowLeft(const QWidget* window);
int WindowTop(const QWidget* window);
// Centres the window on the screen it is on (the primary screen when it has none).
void CenterOnScreen(QWidget* window);
// The available width of the primary screen in pixels (0 without a screen).
int ScreenWidth();

// A window that asks the user something stacks above its owner and above every stay-on-top
// window (the sign-on window, the splash): it is made a stay-on-top window itself.
void AsksTheUser(QWidget* window);

// Brings the window to the front and makes it the active one (nothing for none).
void BringToFront(QWidget* window);
// The active window now, to be brought back later with BringToFront (it is none by then when
// it has been destroyed).
QPointer<QWidget> ForegroundWindow();

// A multi-line text box that Tab and Shift+Tab leave like every other control; Ctrl+Tab types a
// tab into it when it is editable.
void TabLeavesTextBox(QPlainTextEdit* box);
void TabLeavesTextBox(QTextEdit* box);

// The open list of a drop-down box shows each entry whole: its popup is as wide as its widest
// entry needs (moved left where the screen ends), whatever the style; the closed box keeps its
// size.
void ShowEntriesWhole(QComboBox* box);

// A panel of one line whose text may be longer than the panel (an IPv6 address): a text that does
// not fit is shown cut in the middle ("2001:db8:…:1"), the whole text in its tool tip. text(),
// and so what a screen reader reads, stays the whole text.
class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The text as the panel shows it.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

// Shows every character of a code edit (echo mode Password) as "*", through a small style over
// the application's style rather than a style sheet (which would make the edit's whole style
// one read from style sheets).
void ShowCodeAsStars(QLineEdit* edit);

}  // namespace orvel
