// The error window of the database-access components: one error's message lines, its file,
// field and record address, an OK button and a Help button for the help texts read so far.
#pragma once
#include "StringList.h"

#include <QDialog>

#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvel {

class TFrmDisplayError : public QDialog {
    Q_OBJECT
public:
    explicit TFrmDisplayError(QWidget* owner = nullptr);

    QPlainTextEdit* memError;
    QGroupBox* gbFile;
    QGroupBox* gbField;
    QGroupBox* gbIENS;
    QLabel* lblFile;
    QLabel* lblField;
    QLabel* lblIENS;
    QPushButton* btnOk;
    QPushButton* btnHelp;

    void ShowError(const std::string& fileNumber, const std::string& fieldNumber, const std::string& iens,
                   const TStringList& messageLines);
    // Runs when Help is pressed.
    std::function<void()> OnHelp;
};

}  // namespace orvel
