// The help window of the database-access components: one help text with an OK button (and a
// Print button that is kept hidden).
#pragma once
#include "StringList.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace orvel {

class TFrmDisplayHelp : public QDialog {
    Q_OBJECT
public:
    explicit TFrmDisplayHelp(QWidget* owner = nullptr);

    QPlainTextEdit* memHelp;
    QPushButton* btnOk;
    QPushButton* btnPrint;

    void ShowHelp(const TStringList& text);

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace orvel
