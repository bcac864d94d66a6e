// The base of the database-access components: the link to a broker, the checks before a
// call, and the error and help sections of every reply with their windows.
#pragma once
#include "Component.h"
#include "Exceptions.h"
#include "StringList.h"
#include "VQRecords.h"
#include "VQSections.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

class TZUZIrezav;
class TParams;

// No broker is linked to the component.
class ENoBrokerLink : public Exception {
public:
    using Exception::Exception;
};

// A required property of the component is empty.
class EMissingProp : public Exception {
public:
    using Exception::Exception;
};

class TVQAccess : public TComponent {
public:
    explicit TVQAccess(TComponent* owner);
    ~TVQAccess() override;
    std::string ClassName() const override { return "TVQAccess"; }

    // The broker of every call; cleared when that broker is destroyed.
    TZUZIrezav* ZUZIrezav() const { return FZUZIrezav; }
    void SetZUZIrezav(TZUZIrezav* broker);

    const TVQErrorList& ErrorList() const { return FErrorList; }
    const TVQHelpList& HelpList() const { return FHelpList; }
    // Set once a help section has been read; never set back.
    bool HelpAvailable() const { return FHelpAvailable; }

    // index: the line of "[BEGIN_xqERRORS]" / "[BEGIN_xqHELP]".
    virtual void LoadErrors(const TStringList& lines, size_t index);
    virtual void AddError(std::unique_ptr<TVQErrorObj> error);
    virtual void LoadHelp(const TStringList& lines, size_t index);
    virtual void AddHelp(std::unique_ptr<TVQHelpObj> help);
    virtual void ClearHelp();
    // Shows every error of ErrorList in turn in the error window.
    virtual void DisplayErrors();
    // Frees the errors, then ClearHelp.
    virtual void ClearErrors();
    // Reads the help section (when present), then the error section (when present).
    virtual void ParseHelpErrors(const TStringList& lines);
    void ParseHelpErrors(TZUZIrezav& broker);
    // The help object of header (file, field, kind, count k); its k text lines follow
    // lines[index] (in a section, the header's own line). index ends on the last of them.
    virtual std::unique_ptr<TVQHelpObj> LoadOneHelp(const TStringList& lines, size_t& index,
                                                    std::string_view header);

    // True, with the broker set up for these procedures; raises ENoBrokerLink without one.
    bool CheckBrokerLink();
    // True; raises EMissingProp naming the last required property that is empty.
    bool CheckRequiredProps();

    static std::string NormalizeIENS(const std::string& iens) { return orvel::NormalizeIENS(iens); }

protected:
    void Notification(TComponent* component, TOperation operation) override;
    // The required properties in the order tested: (value, " Name" as the message names it).
    virtual std::vector<std::pair<std::string, std::string>> RequiredProps() const { return {}; }
    // The steps before a call: empty the error list, check the broker and the properties, fill
    // parameter 0 with build and run the procedure. Returns the reply lines.
    template <class Build>
    const TStringList& RunCall(const char* procedure, Build build);
    // Empties the error list (at the start of every call).
    void DropErrors() { FErrorList.clear(); }
    TParams& BrokerParams();
    const TStringList& CallBroker(const char* procedure);

private:
    TZUZIrezav* FZUZIrezav = nullptr;
    TVQErrorList FErrorList;
    TVQHelpList FHelpList;
    bool FHelpAvailable = false;
};

template <class Build>
const TStringList& TVQAccess::RunCall(const char* procedure, Build build) {
    DropErrors();
    CheckBrokerLink();
    CheckRequiredProps();
    build(BrokerParams());
    return CallBroker(procedure);
}

}  // namespace orvel
