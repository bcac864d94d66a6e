// Every window a user meets, as the keyboard and a screen reader meet it: each control that can
// take the focus has an accessible name, each picture a name, each label of a field a shortcut
// letter, no two shortcut letters of a window are the same, and Tab reaches every control.
#include "AddServer.h"
#include "FormSupport.h"
#include "WidgetPlatform.h"
#include "fSgnonDlg.h"
#include "Loginfrm.h"
#include "Rpcconf1.h"
#include "SelDivForm.h"
#include "Sgnoncnf.h"
#include "SplOrvel.h"
#include "VCEdit.h"
#include "fRPCBErrMsg.h"
#include "frmSignonMessage.h"
#include "uR3Elig.h"
#include "CopyUtil.h"
#include "Trpcb.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace orvel;

namespace {

// A widget without an accessible interface gives an empty name, as does one made of blanks, so the
// checks report both as unnamed.
QString AccessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name).trimmed() : QString();
}

// The letter after a single "&" of a caption (none: a null character).
QChar Mnemonic(const QString& text) {
    // "&&" is a literal ampersand, so both characters are skipped: "A && &B" gives "b". A lone "&"
    // at the end has no letter and is never looked at. Letters are made small so that "&C" and
    // "&c" count as the same shortcut.
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

// Widgets of other types return an empty text and so take no part in the comparison of shortcut
// letters.
QString Caption(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return {};
}

// The widgets that Tab visits from the first one, once round.
std::set<QWidget*> TabCycle(QWidget* window) {
    // The focus chain is a ring that also holds hidden, disabled and click-only widgets; these are
    // walked through but not counted. The limit of 500 steps ends the walk even if it does not
    // come back to its first widget.
    std::set<QWidget*> seen;
    QWidget* first = window->nextInFocusChain();
    QWidget* w = first;
    for (int guard = 0; guard < 500; ++guard) {
        if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) seen.insert(w);
        w = w->nextInFocusChain();
        if (w == first) break;
    }
    return seen;
}

// The window is shown and its events processed first, so that layout and visibility are settled
// before anything is measured. The trace puts the window's name on each failure, as one loop
// checks many windows.
void CheckWindow(QWidget* window) {
    SCOPED_TRACE(window->objectName().toStdString());
    window->show();
    QCoreApplication::processEvents();
    // A frameless window has no title bar, so there is no caption that could be cut.
    if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
        EXPECT_GE(OuterWidth(window), CaptionFitWidth(window->windowTitle())) << "the caption is cut";
    }
    std::map<QChar, QString> letters;
    const std::set<QWidget*> reached = TabCycle(window);
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        const std::string name = w->objectName().toStdString();
        // Group boxes are left out, as are scroll bars and the direct children of a scroll area,
        // such as its viewport: these are inner parts, and the scroll area itself is the control
        // that needs the name.
        if (w->focusPolicy() != Qt::NoFocus && w->isEnabled() && !qobject_cast<QGroupBox*>(w) &&
            w->parentWidget() && !w->parentWidget()->inherits("QAbstractScrollArea") &&
            !w->inherits("QScrollBar")) {
            EXPECT_FALSE(AccessibleName(w).isEmpty()) << "control without a name: " << name << " "
                                                      << w->metaObject()->className();
            // A control that takes the focus by a click alone still needs a name, but Tab is not
            // expected to stop there.
            if (w->focusPolicy() & Qt::TabFocus) {
                EXPECT_TRUE(reached.count(w)) << "Tab does not reach " << name;
            }
        }
        auto* label = qobject_cast<QLabel*>(w);
        if (label && !label->pixmap().isNull()) {
            EXPECT_FALSE(AccessibleName(w).isEmpty()) << "picture without a name: " << name;
        }
        // A label with a buddy passes the focus on to that field through its shortcut letter, so
        // without a letter the field has no direct key.
        if (label && label->buddy()) {
            EXPECT_FALSE(Mnemonic(label->text()).isNull()) << "label without a shortcut letter: " << name;
        }
        const QChar letter = Mnemonic(Caption(w));
        if (!letter.isNull()) {
            // The map holds the widgets met so far, so the failure text can name the other owner
            // of the letter. The entry is written after the check; written before, it would make
            // each letter clash with itself.
            EXPECT_EQ(letters.count(letter), 0u) << "shortcut letter '" << QString(letter).toStdString() << "' of "
                                                  << name << " is also " << letters[letter].toStdString();
            letters[letter] = w->objectName() + " " + Caption(w);
        }
    }
    window->hide();
}

} // namespace

TEST(KeyboardAndNames, EveryWindowNamesItsControlsAndGivesUniqueShortcutLetters) {
    // The eligibility window takes references to these two objects. They are declared ahead of the
    // loop so that they outlive it.
    TfMemoForm memo;
    TZUZIrezav broker(nullptr);
    // Factories rather than finished windows: each one is built, checked and destroyed before the
    // next, so two of them never exist together.
    const std::function<std::unique_ptr<QWidget>()> windows[] = {
        [] { return std::make_unique<TfrmSignon>(); },
        [] { return std::make_unique<TfrmVCEdit>(); },
        [] { return std::make_unique<TSelDivForm>(); },
        [] { return std::make_unique<TfrmSignonConfig>(); },
        [] { return std::make_unique<TrpcConfig>(); },
        [] { return std::make_unique<TfrmAddServer>(); },
        [&] { return std::make_unique<TfR3Elig>("DOE,JOHN", "123456789", memo, [] {}, broker); },
        [] { return std::make_unique<TfrmErrMsg>(); },
        [] { return std::make_unique<TfrmSignonMsg>(); },
        [] { return std::make_unique<TfrmOrvelSplash>(); },
        [] { return std::make_unique<TfrmSignonDialog>(); },
    };
    for (const auto& make : windows) {
        const std::unique_ptr<QWidget> w = make();
        CheckWindow(w.get());
    }
}

TEST(KeyboardAndNames, TheSignonMenuButtonIsReachedWithTabAfterTheCheckBox) {
    TfrmSignon w;
    w.show();
    QCoreApplication::processEvents();
    // The chain must lead directly from the check box to the button, with no hidden or disabled
    // widget between them either.
    EXPECT_EQ(w.cbxChangeVerifyCode->nextInFocusChain(), w.btnSystemMenu);
    EXPECT_TRUE(w.btnSystemMenu->focusPolicy() & Qt::TabFocus);
}
