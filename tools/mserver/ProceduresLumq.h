// The patient-order procedures of the simulated server, over the fixture section "patients":
//
//   "patients": {
//     "<DFN>": { "NM": "DOE,JOHN A", "SSN": "123456789", "DOB": "2500101", "EL": "SC^^^^^^", ... },
//     "<DFN>": { "lines": ["...", "..."] }        // the reply lines exactly as given
//   }
//
// The named fields are the 21 reply lines of "LUMQDEMOG", in this order: DOD NM SSN DOB L1 L2 L3
// CI ST ZP TS TE PN ED EL ES SR ER PR GP ICN (missing ones are empty lines). "lines" gives the
// reply as it is (fewer lines for a short reply). An unknown DFN answers 21 lines whose line 17
// is "Patient <DFN> not found".
//
// "LUMQDEMOG": parameter 0 the patient's DFN.
// "LUMQ ELIG MSG": parameters DUZ, mail group, subject and the list of text lines (subscripts
// "1", "2", ... in their order); stores the message and answers its number (line 0). The first
// number is the fixture's "lumqFirstMessage" (default 5001). A fixture "lumqMessageError"
// (text) makes the procedure answer that M error instead; "lumqNoNumber": true stores the
// message and answers no line.
#pragma once
#include "MServer.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct TLumqMessage {
    std::string Number;
    std::string DUZ;
    std::string MailGroup;
    std::string Subject;
    std::vector<std::pair<std::string, std::string>> Text;  // subscript, line
};

class TLumqProcedures : public TMProcedureGroup {
public:
    void Register(MServer& server) override;
    // The messages that "LUMQ ELIG MSG" stored, in order.
    std::vector<TLumqMessage> Messages() const;

private:
    std::map<std::string, std::vector<std::string>> patients_;  // DFN -> reply lines
    mutable std::mutex mutex_;                                   // the messages are read by tests
    std::vector<TLumqMessage> messages_;
    long long nextNumber_ = 5001;
    std::string messageError_;
    bool noNumber_ = false;
};

// The messages that "LUMQ ELIG MSG" stored on this server, in order (none when the server has no
// patient-order group).
std::vector<TLumqMessage> LumqMessages(const MServer& server);
