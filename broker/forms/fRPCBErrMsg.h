// The broker's error window: a failure text in a scrollable box with an OK button.
#pragma once
#include <QDialog>

#include <exception>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace orvel {

class TfrmErrMsg : public QDialog {
    Q_OBJECT
public:
    explicit TfrmErrMsg(QWidget* owner = nullptr);

    QPlainTextEdit* mmoErrorMessage;
    QPushButton* Button1;

    // Adds text as a line of mmoErrorMessage (its line breaks become lines of the box).
    void AddLine(const std::string& text);
    std::string Text() const;

    // The application's exception event: shows E's message in a new error window, modally.
    static void RPCBShowException(const std::exception& e);
};

// The window while it is shown (nullptr otherwise).
extern TfrmErrMsg* frmErrMsg;

// Shows errorText in a new error window, modally; returns when the user closes it.
void RPCBShowErrMsg(const std::string& errorText);

}  // namespace orvel
