#include "FormSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QProxyStyle>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolTip>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvel {

namespace {
// Matches part of the name in any letter case, so "Courier New" counts as fixed-pitch and "MS Sans
// Serif" does not.
QFont::StyleHint HintFor(const QString& face) {
    const QString f = face.toLower();
    if (f.contains("courier") || f.contains("fixedsys") || f.contains("mono")) return QFont::TypeWriter;
    return QFont::SansSerif;
}

QFont Base(const QString& face, bool bold) {
    const QFont::StyleHint hint = HintFor(face);
    QFont font(face);
    font.setStyleHint(hint, QFont::PreferMatch);
    if (!QFontDatabase::hasFamily(face)) {
        // The nearest face the machine has: its fixed-pitch or its general font.
        const QFont fallback =
            QFontDatabase::systemFont(hint == QFont::TypeWriter ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
        // The wanted face stays first in the list, so the font still carries its name while the
        // fallback supplies the glyphs.
        font.setFamilies({face, fallback.family()});
    }
    font.setBold(bold);
    return font;
}

// Ctrl+Tab types a tab into an editable box whose Tab key moves the focus.
template <class Box>
class TCtrlTabTypesTab : public QObject {
public:
    explicit TCtrlTabTypesTab(Box* box) : QObject(box), box_(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == box_ && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // The modifiers must be Ctrl alone; Ctrl+Shift+Tab goes on to the box as usual.
            if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
                if (!box_->isReadOnly()) box_->insertPlainText(QStringLiteral("\t"));
                // The key is swallowed even when the box is read-only, so there it neither types
                // nor moves the focus.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Box* box_;
};

// A template because QPlainTextEdit and QTextEdit have these functions separately, not from a
// common base.
template <class Box>
void TabLeaves(Box* box) {
    box->setTabChangesFocus(true);
    box->installEventFilter(new TCtrlTabTypesTab<Box>(box));
}

// A null window, or one without a screen, gets the primary screen; the result is still null when
// there is no screen at all.
QScreen* ScreenOf(const QWidget* window) {
    QScreen* s = window ? window->screen() : nullptr;
    return s ? s : QGuiApplication::primaryScreen();
}
// Widens a drop-down box's popup when it is shown, before it reaches the screen. Styles that show
// the list as a menu widen it themselves; the others keep it as wide as the box.
class TWholeEntries : public QObject {
public:
    explicit TWholeEntries(QComboBox* box) : QObject(box), FBox(box) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter only adjusts the geometry and returns false, so the popup still handles its
        // own show event.
        if (event->type() == QEvent::Show && watched == FBox->view()->window()) Widen();
        return false;
    }

private:
    void Widen() const {
        QAbstractItemView* view = FBox->view();
        QWidget* popup = view->window();
        int widest = 0;
        for (int row = 0; row < FBox->count(); ++row)
            widest = std::max(widest, view->sizeHintForIndex(FBox->model()->index(row, FBox->modelColumn())).width());
        // For example, a popup 120 wide with a viewport of 100 needs 20 around the entries, so a
        // widest entry of 180 asks for 200.
        const int width = widest + popup->width() - view->viewport()->width();  // frame and scroll bar
        if (width <= popup->width()) return;
        QRect area = popup->geometry();
        area.setWidth(width);
        if (const QScreen* screen = popup->screen()) {
            const QRect room = screen->availableGeometry();
            // The width is capped first, so pulling one edge inside the screen cannot push the
            // other out. On a screen from 0 to 1023, a popup 200 wide at 900 would end at 1099 and
            // is moved to start at 824.
            area.setWidth(std::min(width, room.width()));
            if (area.right() > room.right()) area.moveRight(room.right());
            if (area.left() < room.left()) area.moveLeft(room.left());
        }
        popup->setGeometry(area);
    }

    QComboBox* FBox;
};

} // namespace

QFont DesignFont(const QString& face, int pixelHeight, bool bold) {
    QFont font = Base(face, bold);
    // Qt rejects a size of zero or less, so such a request becomes 1.
    font.setPixelSize(pixelHeight > 0 ? pixelHeight : 1);
    return font;
}

QFont DesignFontPoints(const QString& face, int pointSize, bool bold) {
    QFont font = Base(face, bold);
    font.setPointSize(pointSize > 0 ? pointSize : 1);
    return font;
}

void SetDesignFont(QWidget* widget, const QString& face, int pixelHeight, bool bold) {
    widget->setFont(DesignFont(face, pixelHeight, bold));
}

#ifdef _WIN32
namespace {
// The frame Windows puts around the client area of a window of this kind (the window rectangle
// beyond the client area): the outer size and corner the windows are designed with. Qt's own
// frame of a window leaves out the borders it takes for invisible.
QMargins WindowsFrame(const QWidget* window) {
    if (window->windowFlags() & Qt::FramelessWindowHint) return {};
    DWORD style = WS_CAPTION | WS_SYSMENU;
    if (!(window->windowFlags() & Qt::MSWindowsFixedSizeDialogHint)) style |= WS_THICKFRAME;
    RECT r{0, 0, 0, 0};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    return QMargins(-r.left, -r.top, r.right, r.bottom);
}
}  // namespace

void SetOuterSize(QWidget* window, int width, int height) {
    const QMargins f = WindowsFrame(window);
    window->resize(std::max(1, width - f.left() - f.right()), std::max(1, height - f.top() - f.bottom()));
}
int OuterWidth(const QWidget* window) {
    const QMargins f = WindowsFrame(window);
    return window->width() + f.left() + f.right();
}
int OuterHeight(const QWidget* window) {
    const QMargins f = WindowsFrame(window);
    return window->height() + f.top() + f.bottom();
}

// A place is the window rectangle's corner, as Windows places windows. Qt places the frame it
// sees (without the borders it takes for invisible), so the rectangle is set with SetWindowPos once
// the window has its native window: at once, or as soon as it has shown.
namespace {
const char* const kPlaceProperty = "orvelWindowPlace";

HWND NativeWindow(const QWidget* window) {
    return window->testAttribute(Qt::WA_WState_Created) ? reinterpret_cast<HWND>(window->winId()) : nullptr;
}

bool MoveWindowRectangle(QWidget* window, const QPoint& corner) {
    const HWND native = NativeWindow(window);
    return native && SetWindowPos(native, nullptr, corner.x(), corner.y(), 0, 0,
                                  SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

class TPlaceWhenShown : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override;
};

TPlaceWhenShown& Placer() {
    static TPlaceWhenShown placer;
    return placer;
}

// Moves the window to its place once the event loop runs again: after Qt has shown it. Once
// placed, a later show (after a hide or a minimize) leaves it where the user has it.
void PlaceSoon(QWidget* window) {
    QMetaObject::invokeMethod(
        window,
        [window] {
            const QVariant corner = window->property(kPlaceProperty);
            if (corner.isValid() && MoveWindowRectangle(window, corner.toPoint())) {
                window->removeEventFilter(&Placer());
                window->setProperty(kPlaceProperty, QVariant());
            }
        },
        Qt::QueuedConnection);
}

bool TPlaceWhenShown::eventFilter(QObject* object, QEvent* event) {
    if (event->type() == QEvent::Show) PlaceSoon(static_cast<QWidget*>(object));
    return false;
}
}  // namespace

void PlaceWindow(QWidget* window, int left, int top) {
    const QPoint corner(left, top);
    window->setProperty(kPlaceProperty, corner);
    const HWND native = NativeWindow(window);
    if (native && IsWindowVisible(native)) {
        MoveWindowRectangle(window, corner);
        return;
    }
    window->move(left, top);  // near it until it shows
    window->installEventFilter(&Placer());
    if (native) PlaceSoon(window);  // placed while it is being shown
}
int WindowLeft(const QWidget* window) {
    RECT r{};
    if (const HWND native = NativeWindow(window); native && GetWindowRect(native, &r)) return r.left;
    const QVariant corner = window->property(kPlaceProperty);
    return corner.isValid() ? corner.toPoint().x() : window->x();
}
int WindowTop(const QWidget* window) {
    RECT r{};
    if (const HWND native = NativeWindow(window); native && GetWindowRect(native, &r)) return r.top;
    const QVariant corner = window->property(kPlaceProperty);
    return corner.isValid() ? corner.toPoint().y() : window->y();
}
#else
void SetOuterSize(QWidget* window, int width, int height) {
    window->resize(std::max(1, width - FrameWidth), std::max(1, height - FrameHeight));
}
int OuterWidth(const QWidget* window) { return window->width() + FrameWidth; }
int OuterHeight(const QWidget* window) { return window->height() + FrameHeight; }

void PlaceWindow(QWidget* window, int left, int top) { window->move(left, top); }
int WindowLeft(const QWidget* window) { return window->x(); }
int WindowTop(const QWidget* window) { return window->y(); }
#endif

void CenterOnScreen(QWidget* window) {
    QScreen* s = ScreenOf(window);
    if (!s) return;
    const QRect area = s->availableGeometry();
    const bool framed = !(window->windowFlags() & Qt::FramelessWindowHint);
    const int w = framed ? OuterWidth(window) : window->width();
    const int h = framed ? OuterHeight(window) : window->height();
    PlaceWindow(window, area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2);
}

int ScreenWidth() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 0;
}

// Changing a window flag hides a window that is already visible, so this belongs before the window
// is shown.
void AsksTheUser(QWidget* window) { window->setWindowFlag(Qt::WindowStaysOnTopHint, true); }

void BringToFront(QWidget* window) {
    if (!window) return;
    window->raise();
    window->activateWindow();
}

// Null when no window of this application is active, and it turns null by itself if the window is
// destroyed later.
QPointer<QWidget> ForegroundWindow() { return QApplication::activeWindow(); }

void TabLeavesTextBox(QPlainTextEdit* box) { TabLeaves(box); }
void TabLeavesTextBox(QTextEdit* box) { TabLeaves(box); }

// The filter watches the popup's window, which gets the show event, but belongs to the box.
void ShowEntriesWhole(QComboBox* box) { box->view()->window()->installEventFilter(new TWholeEntries(box)); }

namespace {
// The application's style, with "*" as the password character.
class TStarCodeStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

void ShowCodeAsStars(QLineEdit* edit) {
    // One style for every code edit, living as long as the application object.
    static QPointer<TStarCodeStyle> style;
    // setStyle does not take ownership, so the application object owns the style. When that object
    // goes, the QPointer becomes null and a later call makes a new style for the next one.
    if (!style) {
        style = new TStarCodeStyle;
        style->setParent(QCoreApplication::instance());
    }
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyle(style);
}

QString TElidedLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width() - 2 * margin());
}

void TElidedLabel::paintEvent(QPaintEvent* event) {
    const QString shown = ShownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect().adjusted(margin(), margin(), -margin(), -margin()),
                          static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

bool TElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (ShownText() != text()) {
            QToolTip::showText(help->globalPos(), text(), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(event);
}

}  // namespace orvel
