// Driving windows from tests: act on a modal window once it is up (from inside its modal loop),
// find controls by objectName, click, type, and answer message boxes.
#pragma once
#include "MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Runs action on the first modal window for which match holds, as soon as one is the active
// modal window. The check runs from the event loop, so it works inside exec(). A window that
// does not come up within a long safety limit fails the test instead of hanging it.
void WhenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action);

template <class T>
void WhenModal(std::function<void(T*)> action) {
    WhenModal([](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; },
              [action](QWidget* w) { action(dynamic_cast<T*>(w)); });
}
// Stops every watcher that has not acted yet (the test main calls it when a test ends).
void CancelModalWatchers();
// The same for a window with the given objectName.
void WhenModalNamed(const QString& objectName, std::function<void(QWidget*)> action);

// The child control with this objectName and type; fails the test when it is missing.
template <class T>
T* Control(QWidget* window, const QString& name) {
    T* c = window ? window->findChild<T*>(name) : nullptr;
    EXPECT_NE(c, nullptr) << "no control " << name.toStdString();
    return c;
}

void Click(QAbstractButton* button);
// Sends the characters of text as key presses (so input rules of the edit apply).
void Type(QWidget* edit, const QString& text);
// Sends one key (Enter, Escape, Tab ...) to the widget.
void PressKey(QWidget* widget, int key);

// Records every message box and answers it with the next answer of a queue (mrOk, or the
// box's default, when the queue is empty). Installed for its lifetime. The answer ShowRealBox
// shows the real message box instead, for the test to answer through its keys and buttons.
constexpr int ShowRealBox = -1;
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    std::vector<orvel::MessageBoxRequest> Boxes;
    std::vector<int> Answers;
    // Runs before a box is answered (for example to inspect windows while it is up).
    std::function<void(const orvel::MessageBoxRequest&)> OnBox;
    std::vector<std::string> Texts() const;

private:
    orvel::MessageBoxHandler old_;
};
