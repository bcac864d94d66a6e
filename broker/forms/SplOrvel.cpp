/*
 * Builds a borderless, topmost picture window and controls its life through two free functions
 * that share frmOrvelSplash and StartTick. SplashOpen has to run first, since SplashClose measures
 * its wait from the tick stored there. Between the two, the window filters the whole application's
 * events, and a top-level window showing or hiding makes it recount the open dialogs and hide or
 * return accordingly.
 */
#include "SplOrvel.h"

#include "Application.h"
#include "Clock.h"
#include "FormSupport.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QThread>

namespace orvel {

TfrmOrvelSplash* frmOrvelSplash = nullptr;
uint32_t StartTick = 0;

namespace {
QPixmap SplashPicture(int w, int h) {
    QPixmap pm(w, h);
    QPainter p(&pm);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0.0, QColor(0xd8, 0xe4, 0xf0));
    g.setColorAt(1.0, QColor(0x7f, 0x9f, 0xc8));
    p.fillRect(0, 0, w, h, g);
    p.setPen(QColor(0x1f, 0x3f, 0x78));
    p.setFont(DesignFont("MS Sans Serif", 40, true));
    p.drawText(QRect(0, 30, w, 60), Qt::AlignHCenter | Qt::AlignVCenter, "ORVEL");
    return pm;
}
} // namespace

TfrmOrvelSplash::TfrmOrvelSplash(QWidget* owner)
    : QDialog(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("frmOrvelSplash");
    const int w = 330, h = 250;
    resize(w, h);
    setFixedSize(w, h);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, 0, w, h);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(5);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName("Image1");
    Image1->setGeometry(0, 0, w, h);
    Image1->setPixmap(SplashPicture(w, h));
    Image1->setAccessibleName("ORVEL");
    setAccessibleName("ORVEL Hospital Information System");

    Bevel1 = new QFrame(Panel1);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setGeometry(16, 16, 297, 217);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // The bevel lies over the picture, so mouse events are passed through it to what is
    // underneath.
    Bevel1->setAttribute(Qt::WA_TransparentForMouseEvents);

    lblOrganisation = new QLabel(Panel1);
    lblOrganisation->setObjectName("lblOrganisation");
    lblOrganisation->setFont(DesignFont("MS Sans Serif", 11, true));
    lblOrganisation->setStyleSheet("color: black; background: transparent;");
    lblOrganisation->setAttribute(Qt::WA_TranslucentBackground);
    lblOrganisation->setTextFormat(Qt::PlainText);
    lblOrganisation->setText("ORVEL Hospital\nInformation System");
    lblOrganisation->adjustSize();
    // The label has to be sized first, because its offset from the right and bottom edges depends
    // on its size: a label 120 wide starts at 330 - 120 - 25 = 185.
    lblOrganisation->move(w - lblOrganisation->width() - 25, h - lblOrganisation->height() - 25);

    lblTM = new QLabel("TM", Panel1);
    lblTM->setObjectName("lblTM");
    lblTM->setFont(DesignFont("Small Fonts", 7, true));
    lblTM->setStyleSheet("color: navy; background: transparent;");
    lblTM->adjustSize();
    lblTM->move(258, 75);

    CenterOnScreen(this);
    // Installed on the application object, the filter sees events of widgets the splash does not
    // own; the destructor takes it out again.
    qApp->installEventFilter(this);
}

TfrmOrvelSplash::~TfrmOrvelSplash() { qApp->removeEventFilter(this); }

namespace {
// A window that asks the user something: a visible top-level dialog other than the splash.
bool Asks(const QWidget* w, const QWidget* splash) {
    // Either test is enough: a modal window that is no QDialog counts, and so does a dialog shown
    // without being modal.
    return w != splash && w->isWindow() && w->isVisible() && (w->isModal() || qobject_cast<const QDialog*>(w));
}
} // namespace

bool TfrmOrvelSplash::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    // The splash's own show and hide events are left out, because StepBackOrReturn causes them
    // itself and would otherwise be entered again from within its own call.
    if ((t == QEvent::Show || t == QEvent::Hide) && watched->isWidgetType() && watched != this &&
        static_cast<QWidget*>(watched)->isWindow()) {
        // At once before a dialog appears; after one has gone, once its hiding is done.
        if (t == QEvent::Show) StepBackOrReturn();
        else QMetaObject::invokeMethod(this, [this] { StepBackOrReturn(); }, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

// FSteppedBack records that the hiding was done here, so a splash hidden for another reason is not
// brought back. With two dialogs open, closing one leaves asking true and nothing changes; closing
// the second shows the splash again.
void TfrmOrvelSplash::StepBackOrReturn() {
    bool asking = false;
    for (QWidget* w : QApplication::topLevelWidgets()) asking = asking || Asks(w, this);
    if (asking && isVisible()) {
        FSteppedBack = true;
        hide();
    } else if (!asking && FSteppedBack) {
        FSteppedBack = false;
        show();
    }
}

void SplashOpen() {
    // Taken before the window is built, so construction counts towards the display time, and
    // SplashClose has a start value even if building fails.
    StartTick = orvel::GetTickCount();
    try {
        frmOrvelSplash = new TfrmOrvelSplash();
        frmOrvelSplash->show();
    } catch (...) {
        delete frmOrvelSplash;
        frmOrvelSplash = nullptr;
    }
}

void SplashClose(uint32_t timeOut) {
    try {
        // With timeOut 3000 and 1200 ms already gone, this runs for about 1800 ms more; if the
        // time is already over, the body is skipped. The second check avoids a sleep when
        // processing messages used up the rest, and the sleep keeps the loop from spinning.
        while (TicksSince(StartTick) < timeOut) {
            Application().ProcessMessages();
            if (TicksSince(StartTick) < timeOut) QThread::msleep(1);
        }
    } catch (...) {
    }
    // Reached after a failed wait too, and harmless when no splash was made, since deleting a null
    // pointer does nothing.
    delete frmOrvelSplash;
    frmOrvelSplash = nullptr;
}

}  // namespace orvel
