/*
 * Drives modal windows from a test, whose own code is blocked while such a window is open.
 * WhenModal starts a timer that polls from within the modal loop and runs the test's action once
 * the matching window is active, so it is called before the window opens. The input helpers act on
 * the controls found there, and MessageBoxRecorder answers message boxes without showing them
 * unless told to.
 */
#include "ModalDriver.h"

#include "WidgetPlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

using namespace orvel;

namespace {
// The watchers still waiting: a test that ends before its window came up must not leave one
// behind to act on the next test's windows.
std::vector<QPointer<QTimer>>& Watchers() {
    static std::vector<QPointer<QTimer>> watchers;
    return watchers;
}
} // namespace

void CancelModalWatchers() {
    // A watcher that has fired deletes itself, which leaves a null QPointer in the list; those are
    // skipped.
    for (const QPointer<QTimer>& t : Watchers())
        if (t) {
            t->stop();
            delete t.data();
        }
    Watchers().clear();
}

void WhenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(QCoreApplication::instance());
    Watchers().push_back(timer);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, started, match, action] {
        QWidget* w = QApplication::activeModalWidget();
        if (w && w->isVisible() && match(w)) {
            // The timer stops before the action runs, because the action may open another modal
            // window whose loop would fire it again. It is deleted later since this code runs in
            // its own signal.
            timer->stop();
            timer->deleteLater();
            action(w);
            return;
        }
        if (started->elapsed() > 60000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the expected modal window did not come up";
            // Closing whatever modal window is open instead ends the loop that would otherwise
            // block the test for good.
            if (w) w->close();
        }
    });
    timer->start();
}

void WhenModalNamed(const QString& objectName, std::function<void(QWidget*)> action) {
    WhenModal([objectName](QWidget* w) { return w->objectName() == objectName; }, std::move(action));
}

void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    button->click();
}

void Type(QWidget* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    for (QChar ch : text) {
        // The key code is 0, so the edit takes the character from the event's text.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(edit, &release);
    }
}

void PressKey(QWidget* widget, int key) {
    ASSERT_NE(widget, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

MessageBoxRecorder::MessageBoxRecorder() {
    old_ = SetMessageBoxHandler([this](const MessageBoxRequest& req) {
        Boxes.push_back(req);
        if (OnBox) OnBox(req);
        // Prepared answers are used up in order. After that a box gets OK, else Yes, else Cancel,
        // depending on the buttons it offers.
        if (!Answers.empty()) {
            const int a = Answers.front();
            Answers.erase(Answers.begin());
            return a == ShowRealBox ? ShowWidgetMessageBox(req) : a;
        }
        if (req.Buttons & mbOK) return static_cast<int>(mrOk);
        if (req.Buttons & mbYes) return static_cast<int>(mrYes);
        return static_cast<int>(mrCancel);
    });
}

MessageBoxRecorder::~MessageBoxRecorder() { SetMessageBoxHandler(std::move(old_)); }

std::vector<std::string> MessageBoxRecorder::Texts() const {
    std::vector<std::string> t;
    for (const auto& b : Boxes) t.push_back(b.Text);
    return t;
}
