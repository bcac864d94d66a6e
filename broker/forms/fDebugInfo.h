// The debug information window: the client's address and listening port of a connection made
// in debug mode, so that a developer can start the server side by hand.
#pragma once
#include <QDialog>

#include <string>

class QLabel;
class QPushButton;

namespace orvel {

class TfrmDebugInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDebugInfo(QWidget* owner = nullptr);

    QLabel* lblDebugInfo;
    QPushButton* btnOK;
};

// The window while it is shown (nullptr otherwise).
extern TfrmDebugInfo* frmDebugInfo;

// What the transport calls in debug mode: the window, owned by the application's main window,
// with text in lblDebugInfo, shown modally and destroyed.
void ShowDebugInfo(const std::string& text);

}  // namespace orvel
