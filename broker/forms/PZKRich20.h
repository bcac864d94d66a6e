// A read-only text view for the server's texts. The text is always plain text (never read as
// rich text or HTML), one line per paragraph. With URLDetect on, web links in it (http://,
// https://, ftp://, mailto:, www.) are marked; the cursor is a hand over them, and a left-button
// press on one selects it and opens it in the system's browser. Nothing else is ever opened.
#pragma once
#include <QTextEdit>

#include <functional>
#include <string>
#include <vector>

class QUrl;

namespace orvel {

// Opens a link in the system's browser; true when it was handed over. Tests replace it.
using TUrlOpener = std::function<bool(const QUrl& url)>;
// Installs an opener (empty: ShellOpen, the shell's "open") and returns the one it replaces.
TUrlOpener SetUrlOpener(TUrlOpener opener);

class TPZKRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit TPZKRichEdit(QWidget* parent = nullptr);

    bool URLDetect() const { return FURLDetect; }
    void SetURLDetect(bool value);

    // The lines, as plain text.
    void SetLines(const std::vector<std::string>& lines);
    void AddLine(const std::string& line);
    void ClearLines();
    std::vector<std::string> Lines() const;
    int LineCount() const;

    // The links found in the text (empty while URLDetect is off).
    struct TLink {
        int Start;
        int Length;
        QString Text;
    };
    const std::vector<TLink>& Links() const { return FLinks; }
    // The viewport point over the middle of link i (for clicks).
    QPoint LinkPoint(int i) const;

    // What a text of a link opens: http(s), ftp and mailto links as they are, "www." links as
    // http. Anything else gives an invalid URL.
    static QUrl LinkUrl(const QString& linkText);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void MarkLinks();
    // Appends text (lines joined by line feeds) after what is there, its links marked.
    void Append(const QString& text);
    int LinkAt(const QPoint& viewportPos) const;
    void OpenLink(int i);

    bool FURLDetect = false;
    bool FHasLines = false;
    std::vector<TLink> FLinks;
};

}  // namespace orvel
