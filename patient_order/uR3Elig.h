// The eligibility request window TfR3Elig: the user picks a proposed eligibility code, reads its
// help text as the list's tooltip, writes comments and submits the request to QELS.
#pragma once
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
namespace orvel {
class TZUZIrezav;
}  // namespace orvel
class TfMemoForm;

struct TEligibilityCode {
    const char* Code;
    const char* Entry;  // the list entry as shown
    const char* Help;   // the tooltip once the entry is picked
};
// The 18 codes of the list, in list order.
const std::vector<TEligibilityCode>& EligibilityCodes();
// The help text of list index i; "No valid selection made" outside 0 to 17.
std::string EligibilityHelp(int index);

// The request text: the six fixed lines for the picked entry, then the comments split at each
// line break (a text that ends with a line break gives a last, empty line).
std::vector<std::string> RequestLines(const std::string& NM, const std::string& SSN, const std::string& entry,
                                      const std::string& comments);

inline constexpr const char* NO_ELIGIBILITY_PICKED = "You must select an eligibility\r\nfrom the drop-down list first";

class TfR3Elig : public QDialog {
    Q_OBJECT
public:
    // A request about the patient NM with the social security number SSN. Submitting writes the
    // request text into memo, calls send (which sends what memo holds), then disconnects broker
    // and ends the program.
    TfR3Elig(std::string NM, std::string SSN, TfMemoForm& memo, std::function<void()> send, orvel::TZUZIrezav& broker,
             QWidget* owner = nullptr);

    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* bSubmitQELS = nullptr;

    void ComboBox1Click();
    void bSubmitQELSClick();
    // The comments box's text, each line followed by CR LF.
    std::string Memo1Text() const;

private:
    std::string FNM, FSSN;
    TfMemoForm& FMemo;
    std::function<void()> FSend;
    orvel::TZUZIrezav& FBroker;
};
