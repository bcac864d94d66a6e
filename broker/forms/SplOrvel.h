// The splash window that the patient-order program shows while its main window is created and
// connected. SplashClose waits, processing the application's messages, until the splash has
// been up for at least the given time.
#pragma once
#include <QDialog>

#include <cstdint>

class QFrame;
class QLabel;

namespace orvel {

// While a window that asks the user something is up (a modal window or dialog, a message box)
// the splash steps back (it hides) and comes back once no such window is left, so that it never
// covers what the user must answer.
class TfrmOrvelSplash : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOrvelSplash(QWidget* owner = nullptr);
    ~TfrmOrvelSplash() override;

    QFrame* Panel1;
    QLabel* Image1;
    QFrame* Bevel1;
    QLabel* lblOrganisation;
    QLabel* lblTM;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StepBackOrReturn();
    bool FSteppedBack = false;
};

// The splash while it is up (nullptr otherwise).
extern TfrmOrvelSplash* frmOrvelSplash;
// The tick count (GetTickCount) when the splash opened.
extern uint32_t StartTick;

// Takes the tick count and shows the splash without waiting; a splash that cannot be made is
// left out.
void SplashOpen();
// Processes messages until timeOut milliseconds have passed since SplashOpen, then releases
// the splash. Failures are ignored.
void SplashClose(uint32_t timeOut);

}  // namespace orvel
