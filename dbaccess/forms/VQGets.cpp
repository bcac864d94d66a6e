/*
 * Reads one record through the broker and spreads its fields over the registered controls. GetData
 * sends the request and parses the reply into FFields; FillData then copies those objects into the
 * controls, so it shows the last reply that was read. Each registration keeps its own record
 * address, separate from the one in the settings.
 */
#include "VQGets.h"

#include "VQReplyLines.h"
#include "WidgetPlatform.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>

namespace orvel {

TVQGets::TVQGets(TComponent* owner) : TVQAccess(owner), FGuard(std::make_unique<QObject>()) {}

TVQGets::~TVQGets() = default;

void TVQGets::GetData() {
    const bool withControls = !FCtrls.empty();
    const auto& lines = RunCall(kGetsProcedure, [&](TParams& p) {
        FFlagsSent = GetsFlagsText(F, withControls);
        FOptionsSent = GetsOptionsText(F);
        BuildGetsParams(F, withControls, p);
    });
    // ParseResults empties the error list, so it has to run before ParseHelpErrors reads this
    // reply's sections.
    ParseResults(lines);
    ParseHelpErrors(lines);
    if (F.GetsOptions.count(goDDHelp)) FillHelp(lines);
}

void TVQGets::ParseResults(const TStringList& lines) {
    FFields.Clear();
    DropErrors();
    FldObjLoad(lines);
}

void TVQGets::FldObjLoad(const TStringList& lines) {
    // Parsing goes into a local list that replaces FFields only on success. Through ParseResults
    // the fields are already empty by then, so a failed parse there leaves none of the previous
    // record.
    TVQFieldList fields;
    ParseGetsReply(lines, fields);
    FFields = std::move(fields);
}

void TVQGets::AddField(const std::string& fieldNumber) {
    if (F.FieldNumbers.IndexOf(fieldNumber) < 0) F.FieldNumbers.Add(fieldNumber);
}

void TVQGets::RemoveField(const std::string& fieldNumber) {
    TStringList& l = F.FieldNumbers;
    // Searches again after each deletion, so repeated entries set through SetFieldNumbers all go.
    for (int i = l.IndexOf(fieldNumber); i >= 0; i = l.IndexOf(fieldNumber)) l.Delete(i);
}

void TVQGets::AddCtrl(QWidget* control, const std::string& fieldNumber) {
    // qobject_cast gives null for a null pointer, so a null control is refused here too.
    if (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QPlainTextEdit*>(control) &&
        !qobject_cast<QLabel*>(control))
        throw EInvalidCast(std::string(control ? control->metaObject()->className() : "nullptr") +
                           " is not a data-aware control");
    for (const auto& c : FCtrls)
        if (c.Control == control && c.FieldNumber == fieldNumber) return;
    // Must be worked out before the push_back, which would make it true every time. It keeps a
    // control registered for several fields to one destroyed connection.
    const bool known = std::any_of(FCtrls.begin(), FCtrls.end(), [&](const TCtrl& c) { return c.Control == control; });
    FCtrls.push_back({control, fieldNumber, F.IENS});
    AddField(fieldNumber);
    // FGuard is the connection's context: when it dies with this reader, Qt drops the connection,
    // and a control that outlives the reader cannot call into it.
    if (!known)
        QObject::connect(control, &QObject::destroyed, FGuard.get(), [this, control] {
            FCtrls.erase(std::remove_if(FCtrls.begin(), FCtrls.end(),
                                        [&](const TCtrl& c) { return c.Control.isNull() || c.Control == control; }),
                         FCtrls.end());
        });
}

// The field number stays in FieldNumbers; RemoveField takes it out.
void TVQGets::RemoveCtrl(QWidget* control, const std::string& fieldNumber) {
    FCtrls.erase(std::remove_if(FCtrls.begin(), FCtrls.end(),
                                [&](const TCtrl& c) { return c.Control == control && c.FieldNumber == fieldNumber; }),
                 FCtrls.end());
}

// For a control registered for several fields, the address of its first registration is returned.
std::string TVQGets::CtrlIENS(QWidget* control) const {
    for (const auto& c : FCtrls)
        if (c.Control == control) return c.IENS;
    return {};
}

void TVQGets::SetCtrlData(QWidget* control, const TVQFieldObj* field) {
    if (!control) return;
    // A word-processing field shows its lines (joined by blanks in a one-line edit).
    QStringList lines;
    if (field)
        for (std::string_view l : field->VQWPTextLines) lines << QStr(l);
    const bool wp = !lines.isEmpty();
    // Text lines win over the external value. Lines "A" and "B" become "A B" in a line edit and
    // two lines in a memo or label.
    const QString value = !field ? QString() : wp ? lines.join(qobject_cast<QLineEdit*>(control) ? ' ' : '\n')
                                                  : QStr(field->ExternalValue);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(value);
        // Shows the start of a long value instead of its end.
        edit->setCursorPosition(0);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
        memo->setPlainText(value);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(value);
    }
}

void TVQGets::FillData() {
    for (auto& c : FCtrls) {
        const TVQFieldObj* field = GetField(c.FieldNumber);
        SetCtrlData(c.Control, field);
        // A field missing from the reply clears the control but leaves its record address as it
        // was.
        if (field) c.IENS = field->IENS();
    }
}

void TVQGets::FillHelp(const TStringList& lines) {
    for (auto& c : FCtrls) {
        if (!c.Control) continue;
        size_t index = FindFieldHelp(lines, F.FileNumber, c.FieldNumber);
        // A control without matching help keeps the tool tip it had.
        if (index == std::string::npos) continue;
        auto help = ReadHelpBlock(lines, index);
        QStringList text;
        for (std::string_view l : help->HelpText) text << QStr(l);
        c.Control->setToolTip(text.join('\n'));
    }
}

void TVQGets::GetAndFill() {
    // If the call raises, FillData is not reached and the controls keep their contents.
    GetData();
    FillData();
}

void TVQGets::ClearCtrlData() {
    for (auto& c : FCtrls) SetCtrlData(c.Control, nullptr);
}

// Changes only the registrations; the reader's own F.IENS stays, until SetIENS changes it.
void TVQGets::StuffIENS(const std::string& iens) {
    for (auto& c : FCtrls) c.IENS = NormalizeIENS(iens);
}

void TVQGets::SetUpNewEntry(const std::string& iens) {
    ClearCtrlData();
    StuffIENS(iens);
}

}  // namespace orvel
