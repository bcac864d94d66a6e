// The hidden memo window TfMemoForm: it only holds the lines of an eligibility request.
#pragma once
#include "StringList.h"

#include <QWidget>

class QPlainTextEdit;

class TfMemoForm : public QWidget {
    Q_OBJECT
public:
    explicit TfMemoForm(QWidget* owner = nullptr);

    QPlainTextEdit* QELSmemo = nullptr;

    // The memo's lines.
    const orvel::TStringList& Lines() const { return FLines; }
    void Clear();
    void Add(const std::string& line);

private:
    void Show();
    orvel::TStringList FLines;
};
