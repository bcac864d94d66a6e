// The record reader: chosen fields of one record ("ZUB GETS ENTRY DATA"), and the filling of
// the data-aware controls registered with it. Data-aware controls are Qt's line edit (the
// external value), plain text edit (a word-processing field's lines, or the external value of
// another field) and label (the external value).
#pragma once
#include "VQAccess.h"
#include "VQReplies.h"
#include "VQRequests.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace orvel {

class TVQGets : public TVQAccess {
public:
    explicit TVQGets(TComponent* owner);
    ~TVQGets() override;
    std::string ClassName() const override { return "TVQGets"; }

    // Published properties.
    const std::string& FileNumber() const { return F.FileNumber; }
    void SetFileNumber(const std::string& v) { F.FileNumber = v; }
    TStringList& FieldNumbers() { return F.FieldNumbers; }
    void SetFieldNumbers(const TStringList& v) { F.FieldNumbers = v; }
    const std::string& IENS() const { return F.IENS; }
    void SetIENS(const std::string& v) { F.IENS = NormalizeIENS(v); }
    const TGetsFlags& GetsFlags() const { return F.GetsFlags; }
    void SetGetsFlags(const TGetsFlags& v) { F.GetsFlags = v; }
    const TGetsOptions& GetsOptions() const { return F.GetsOptions; }
    void SetGetsOptions(const TGetsOptions& v) { F.GetsOptions = v; }
    const TVQGetsSettings& Settings() const { return F; }

    // The flags and options texts of the last call.
    const std::string& FlagsSent() const { return FFlagsSent; }
    const std::string& OptionsSent() const { return FOptionsSent; }
    // The field objects of the last reply.
    const TVQFieldList& Fields() const { return FFields; }

    // Runs "ZUB GETS ENTRY DATA" and reads its reply.
    virtual void GetData();
    // Empties the field objects and the error list, then FldObjLoad.
    virtual void ParseResults(const TStringList& lines);
    // Reads the field objects of a reply; on a fault the field objects stay as they were.
    virtual void FldObjLoad(const TStringList& lines);
    TVQFieldObj* GetField(const std::string& fieldNumber) const { return FFields.Find(fieldNumber); }
    // Adds or removes a field number of FieldNumbers (no duplicates).
    void AddField(const std::string& fieldNumber);
    void RemoveField(const std::string& fieldNumber);

    // Registers a data-aware control for a field (its field is added to FieldNumbers); a
    // control of another kind raises EInvalidCast. A destroyed control unregisters itself.
    void AddCtrl(QWidget* control, const std::string& fieldNumber);
    void RemoveCtrl(QWidget* control, const std::string& fieldNumber);
    int CtrlCount() const { return static_cast<int>(FCtrls.size()); }
    // The record address a registered control is for (empty when it is not registered).
    std::string CtrlIENS(QWidget* control) const;

    // Fills every registered control from the field objects (a control whose field the last
    // reply lacks is cleared).
    void FillData();
    // Sets the help text of the reply's help section for its field as each control's tool tip.
    void FillHelp(const TStringList& lines);
    void GetAndFill();
    // Shows one field object in one control (nullptr: clears the control).
    static void SetCtrlData(QWidget* control, const TVQFieldObj* field);
    void ClearCtrlData();
    // The record address of every registered control.
    void StuffIENS(const std::string& iens);
    // Clears the controls and gives them the record address of the new entry.
    void SetUpNewEntry(const std::string& iens);

protected:
    std::vector<std::pair<std::string, std::string>> RequiredProps() const override {
        return {{F.FileNumber, " File Number"}, {F.IENS, " Record Number (IENS)"}};
    }

private:
    struct TCtrl {
        QPointer<QWidget> Control;
        std::string FieldNumber;
        std::string IENS;
    };
    TVQGetsSettings F;
    std::string FFlagsSent;
    std::string FOptionsSent;
    TVQFieldList FFields;
    std::vector<TCtrl> FCtrls;
    std::unique_ptr<QObject> FGuard;  // context of the controls' destroyed connections
};

}  // namespace orvel
