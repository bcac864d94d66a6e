/*
 * Prepares and runs a remote procedure on the linked broker, then turns the help and error
 * sections of a reply into objects owned by two lists. The checks throw before anything is sent,
 * and CallBroker and BrokerParams rely on them having passed. Free notifications keep the broker
 * pointer from outliving the broker. DisplayErrors hands the collected help to each error's
 * window.
 */
#include "VQAccess.h"

#include "Trpcb.h"
#include "VQReplyLines.h"

namespace orvel {

TVQAccess::TVQAccess(TComponent* owner) : TComponent(owner) {}

TVQAccess::~TVQAccess() { SetZUZIrezav(nullptr); }

void TVQAccess::SetZUZIrezav(TZUZIrezav* broker) {
    // Setting the same broker again leaves its notification registration untouched.
    if (broker == FZUZIrezav) return;
    if (FZUZIrezav) RemoveFreeNotification(FZUZIrezav);
    FZUZIrezav = broker;
    if (FZUZIrezav) FreeNotification(FZUZIrezav);
}

void TVQAccess::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    // Other components' removals arrive here too, so only the linked broker's clears the pointer.
    if (operation == opRemove && component == FZUZIrezav) FZUZIrezav = nullptr;
}

bool TVQAccess::CheckBrokerLink() {
    if (!FZUZIrezav)
        throw ENoBrokerLink("\"" + Name() + "\" is not associated with a Broker link.\r\n"
                            "Please contact developer for assistance");
    FZUZIrezav->SetClearResults(true);
    FZUZIrezav->SetClearParameters(true);
    FZUZIrezav->SetRpcVersion("1");
    return true;
}

bool TVQAccess::CheckRequiredProps() {
    std::string missing;
    // There is no early exit, so a later empty property overwrites an earlier one: if the first
    // and third are empty, the message names the third. The text brings its own leading space.
    for (const auto& [value, text] : RequiredProps())
        if (value.empty()) missing = text;
    if (!missing.empty()) throw EMissingProp(Name() + missing + " is not initialized");
    return true;
}

// Dereferences the link unchecked; RunCall calls CheckBrokerLink first.
TParams& TVQAccess::BrokerParams() { return FZUZIrezav->Param(); }

const TStringList& TVQAccess::CallBroker(const char* procedure) {
    FZUZIrezav->SetRemoteProcedure(procedure);
    FZUZIrezav->Call();
    return FZUZIrezav->Results();
}

void TVQAccess::LoadErrors(const TStringList& lines, size_t index) {
    WalkSection(lines, index, kEndErrors, [&](size_t& i) { AddError(ReadErrorBlock(lines, i)); });
}

void TVQAccess::AddError(std::unique_ptr<TVQErrorObj> error) { FErrorList.push_back(std::move(error)); }

void TVQAccess::LoadHelp(const TStringList& lines, size_t index) {
    // The line at i is passed as the block's header, and LoadOneHelp moves i on to the block's
    // last text line. Objects are appended, so help from earlier replies stays until ClearHelp.
    WalkSection(lines, index, kEndHelp, [&](size_t& i) { AddHelp(LoadOneHelp(lines, i, lines[i])); });
    FHelpAvailable = true;
}

std::unique_ptr<TVQHelpObj> TVQAccess::LoadOneHelp(const TStringList& lines, size_t& index,
                                                   std::string_view header) {
    return ReadHelpBlock(lines, index, header);
}

void TVQAccess::AddHelp(std::unique_ptr<TVQHelpObj> help) { FHelpList.push_back(std::move(help)); }

void TVQAccess::ClearHelp() { FHelpList.clear(); }

void TVQAccess::ClearErrors() {
    FErrorList.clear();
    // The help goes through the virtual ClearHelp, so an override takes part; FHelpAvailable keeps
    // its value.
    ClearHelp();
}

void TVQAccess::DisplayErrors() {
    for (const auto& error : FErrorList) error->DisplayError(FHelpAvailable, FHelpList);
}

void TVQAccess::ParseHelpErrors(const TStringList& lines) {
    // Either section may be absent: npos skips it and leaves its list as it was.
    const size_t help = vqreply::FindLine(lines, kBeginHelp);
    if (help != std::string::npos) LoadHelp(lines, help);
    const size_t errors = vqreply::FindLine(lines, kBeginErrors);
    if (errors != std::string::npos) LoadErrors(lines, errors);
}

void TVQAccess::ParseHelpErrors(TZUZIrezav& broker) { ParseHelpErrors(broker.Results()); }

}  // namespace orvel
