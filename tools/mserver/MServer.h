// The simulated M server: a broker listener with remote procedures over fixture data, for the
// tests, the benchmarks and the demo. It runs its listener and every connection on threads of
// its own (POSIX sockets), so a client in the same process may block its own thread in calls.
//
//   MServer s(LoadFixture("fixture.json"), ProcedureGroups());   // ProcedureGroups.h
//   s.Start(0);            // 0: an ephemeral port on 127.0.0.1
//   ... connect to s.Port() ...
//   s.Stop();              // joins every thread, closes every socket
//
// Listener behaviour:
// - "[PZK]" connection request ("TCPConnect"): answered "accept" on the same connection, which
//   then carries the calls.
// - "{PZK}" connection request ("TCPconnect^addr^port^host^"): answered "accept"; the server
//   closes that connection and connects back to addr:port, and serves the new connection. The
//   address must be the address the request came from (the server connects back to nobody
//   else); otherwise the request is answered "(connection lost)".
// - "#BYE#" (either format): answered with the data "#BYE#", then the connection is closed.
// - A connection speaks the format of its handshake only: a request of the other format, and a
//   call before any handshake, is refused through the security segment and logged; the
//   connection goes on.
// - A callback request's size field must equal the number of bytes that follow it.
// - When accept fails for want of descriptors or memory, the listener waits a moment before it
//   tries again.
// - A request that cannot be decoded is answered with an M error and the connection closed.
//
// Procedures and the handler API
// ------------------------------
// A procedure is a handler registered by name (exact, case-sensitive) with Register(). Groups
// of procedures live in their own files, tools/mserver/Procedures<Group>.h/.cpp, each a
// TMProcedureGroup. The server is handed its groups when it is made (the program and the tests
// take the simulated server's groups from ProcedureGroups.h: MServer s(fixture,
// ProcedureGroups())) and owns them; the server knows no group. A group's Register reads the
// fixture sections of its group (Fixture()["section"]) when the server is constructed, keeps its
// data in the group object or in its handlers (both owned by the server, so two servers share
// nothing), and throws Exception for a fixture that it cannot use.
//
// Handlers run one at a time (the server holds its data lock around each handler), so the data
// of a group needs no lock of its own, even though connections run on several threads. A
// handler receives a TMCall (the request, the connection's TMSession, the server) and returns a
// TMReply:
//   TMReply::Value("1")            a single value, sent as it is
//   TMReply::Lines({"a", "b"})     result lines, each followed by CR LF
//   TMReply::MError("text")        an M error: the data is the byte 24 and the text
//   TMReply::Refuse("text")        refused through the security segment
// An exception escaping a handler is answered as an M error with its text. The session
// (TMSession) tells who is signed on (duz) and which context is in force; `values` is free for
// a group's per-connection state.
//
// A group, e.g. tools/mserver/ProceduresPatients.h/.cpp:
//   class TPatientProcedures : public TMProcedureGroup {
//   public:
//       void Register(MServer& server) override {
//           patients_ = TPatients(server.Fixture().value("patients"));
//           server.Register("LUMQDEMOG", {TMAccess::Context, false, [this](TMCall& c) {
//               const TPatient* p = patients_.Find(c.Value(0));
//               return p ? TMReply::Lines(p->Demographics()) : TMReply::MError("no patient " + c.Value(0));
//           }});
//       }
//   private:
//       TPatients patients_;
//   };
// then add it to ProcedureGroups() (ProcedureGroups.cpp).
//
// Before the handler runs, the server applies the security rules of a real server (when the
// fixture asks for them, see MServer::SignOnRequired): a procedure registered with
// TMAccess::SignOn runs at any time; TMAccess::Broker needs a signed-on user; TMAccess::Context
// needs a signed-on user and the application context in force (TMSession::context) to list the
// procedure (fixture section "contexts"). A refusal goes through the security segment.
//
// Fixture keys read by the server itself:
//   "signOnRequired": bool   default: true when the fixture has a non-empty "users" array
//   "contextRequired": bool  default: the value of signOnRequired
//   "contexts": { "NAME": ["PROCEDURE", ...], ... }   "*" in a list stands for every procedure
#pragma once
#include "MRequest.h"

#include <QJsonObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class MServer;

// State of one connection (a callback connection starts a fresh session).
struct TMSession {
    TMFormat format = TMFormat::Single;   // format of the connection's handshake
    std::string peerAddress;
    int peerPort = 0;
    bool signedOn = false;
    std::string duz;                // the signed-on user's internal number
    std::string pendingDuz;         // codes accepted, verify code still to be changed
    std::string context;            // the application context in force ("" = none)
    std::string division;           // the division chosen at sign-on
    std::map<std::string, std::string> values;  // free use by procedure groups
};

struct TMReply {
    std::string security;
    std::string application;
    std::string data;
    // A large data part made on the fly instead of data: generatedSize bytes, asked for in
    // pieces by generate(offset, length, out), which appends exactly length bytes to out.
    size_t generatedSize = 0;
    std::function<void(size_t offset, size_t length, std::string& out)> generate;

    size_t DataSize() const { return generate ? generatedSize : data.size(); }

    static TMReply Value(std::string text);
    static TMReply Lines(const std::vector<std::string>& lines);
    static TMReply MError(const std::string& text);
    static TMReply Refuse(const std::string& text);
};

struct TMCall {
    const TMRequest& request;
    TMSession& session;
    MServer& server;

    size_t ParamCount() const { return request.params.size(); }
    // The value of parameter i, empty text when there is none.
    std::string Value(size_t i) const { return i < request.params.size() ? request.params[i].value : std::string(); }
};

enum class TMAccess { SignOn, Broker, Context };

struct TMProcedure {
    TMAccess access = TMAccess::Context;
    bool secret = false;  // parameters are never logged (codes): the call log keeps their types only
    std::function<TMReply(TMCall&)> run;
};

// Faults the server can be told to make; thread-safe to change while it runs (SetFaults).
struct TMFaults {
    bool callbackOnly = false;       // a single-connection handshake is dropped (closed unanswered)
    std::string handshakeAnswer;     // non-empty: handshakes are answered with this text instead of "accept"
    bool noConnectBack = false;      // a callback handshake is answered "accept", but no connection back is made
    int u411 = 0;                    // the next n call replies carry the application segment "U411"
    std::string mError;              // non-empty: calls are answered with this M error
    std::string refuse;              // non-empty: calls are refused with this security text
    int delayMs = 0;                 // wait before every call reply
    bool closeMidReply = false;      // send half of the reply, then close the connection
    std::string procedure;           // non-empty: the call faults apply only to this procedure
    int calls = -1;                  // the call faults (mError, refuse, delayMs, closeMidReply)
                                     // apply to the next n matching calls; -1: to every call
};

// What a connection received, as tests read it.
struct TMLoggedRequest {
    TMRequestKind kind = TMRequestKind::Call;
    TMFormat format = TMFormat::Single;
    std::string procedure;           // the procedure or command name
    std::string rpcVersion;
    std::vector<TMParam> params;     // values and entries of a secret procedure are "(hidden)"
};

// A layer between the listener and the connections, such as TLS (MServerTls.h). Open runs on
// the connection's thread before anything is read: it takes the accepted socket and returns the
// non-blocking descriptor that the connection reads its requests from and writes its replies to
// (a failure of the layer closes that descriptor, so the connection ends as if the client had
// closed it). A non-empty CallbackRefusal answers every callback handshake with that M error,
// since the connection back would bypass the layer.
class TMConnectionLayer {
public:
    virtual ~TMConnectionLayer() = default;
    virtual int Open(int fd, const std::string& peer, const std::function<void(const std::string&)>& log) = 0;
    virtual std::string CallbackRefusal() const = 0;
};

// A group of procedures with the data they share (see "Procedures and the handler API" above).
// Register runs once, in the constructor of the server that owns the group.
class TMProcedureGroup {
public:
    virtual ~TMProcedureGroup() = default;
    virtual void Register(MServer& server) = 0;
};
using TMProcedureGroups = std::vector<std::unique_ptr<TMProcedureGroup>>;

// A text of the fixture (stored in UTF-8) as the server sends it: in the server's code page,
// Latin-1, one byte per character. A character that Latin-1 does not hold raises Exception
// naming the text, so a fixture never sends a different text than it says.
std::string ServerText(const QString& text);

// Reads a fixture file (JSON object); throws Exception naming the file and the fault.
QJsonObject LoadFixture(const std::string& path);
// Parses fixture text; throws Exception with the fault.
QJsonObject ParseFixture(const std::string& json);

class MServer {
public:
    // Reads the fixture's sections (its own, then every group's through the group's Register)
    // and the code table; throws Exception for a fixture it cannot use.
    MServer(QJsonObject fixture, TMProcedureGroups groups);
    ~MServer();
    MServer(const MServer&) = delete;
    MServer& operator=(const MServer&) = delete;

    // Listens on bindAddress:port (0: a port the system picks) and starts serving; bindAddress is
    // an IPv4 or IPv6 address, "::" every address of both families. Reads the code
    // table (CipherPad(), as when the server was built) on the calling thread. Throws Exception
    // when it cannot listen or the code table file is unusable.
    void Start(int port = 0, const std::string& bindAddress = "127.0.0.1");
    // Stops listening, ends every connection and joins every thread. Idempotent.
    void Stop();
    int Port() const { return port_; }
    bool Running() const { return running_; }
    int OpenConnections() const;

    // Runs one decoded call on session as a connection runs it (the access rules, the
    // procedure, its exception as an M error), without a socket: for the fuzz target.
    TMReply Run(const TMRequest& request, TMSession& session) {
        bool secret = false;
        return Dispatch(request, session, secret);
    }

    // Procedures. Registering a name again replaces its procedure (also while running).
    void Register(const std::string& name, TMProcedure procedure);
    bool HasProcedure(const std::string& name) const;
    // The group of type G that the server was handed; nullptr when it has none.
    template <class G> G* Group() const {
        for (const auto& group : groups_)
            if (auto* g = dynamic_cast<G*>(group.get())) return g;
        return nullptr;
    }
    const QJsonObject& Fixture() const { return fixture_; }
    // The code table in force, read when the server started (or was built).
    const std::vector<std::string>& Pad() const { return pad_; }
    std::string DecryptText(const std::string& encoded) const;

    // Security rules.
    bool SignOnRequired() const { return signOnRequired_; }
    bool ContextRequired() const { return contextRequired_; }
    bool ContextExists(const std::string& context) const;
    bool ContextHas(const std::string& context, const std::string& procedure) const;

    // Faults.
    void SetFaults(const TMFaults& faults);
    TMFaults Faults() const;

    // Received requests, in order (every connection).
    std::vector<TMLoggedRequest> CallLog() const;
    void ClearCallLog();

    // Connection and call events (never parameters) go to this sink, e.g. standard error.
    void SetLogSink(std::function<void(const std::string&)> sink);

    // Every connection goes through layer (set before Start). The server owns it and destroys it
    // before its log.
    void SetConnectionLayer(std::unique_ptr<TMConnectionLayer> layer) { layer_ = std::move(layer); }

private:
    struct TConnection;
    struct TServed;
    void ListenLoop();
    void Serve(TConnection* conn, int fd, std::string peerAddress, int peerPort);
    // The handlers of Serve, one for each kind of request; each answers whether the connection goes on.
    bool Receive(TServed& c, std::vector<char>& buf);
    bool ServeMalformed(TServed& c);
    bool ServeRequest(TServed& c, const TMRequest& req);
    bool RefuseOutOfTurn(TServed& c, const TMRequest& req);
    bool ServeClose(TServed& c, const TMRequest& req);
    bool ServeHandshake(TServed& c, const TMRequest& req);
    bool ServeCall(TServed& c, const TMRequest& req);
    void Log(const std::string& line);
    void Record(const TMRequest& request, bool secret);
    bool IsSecret(const std::string& procedure) const;
    TMReply Dispatch(const TMRequest& request, TMSession& session, bool& secret);
    bool Wait(int fd, short events, int timeoutMs) const;
    bool SendAll(int fd, const char* data, size_t size) const;
    bool SendReply(int fd, const TMReply& reply, bool closeMidway) const;
    int ConnectBack(const std::string& address, int port) const;
    void Reap(bool all);

    QJsonObject fixture_;
    std::vector<std::string> pad_;
    bool signOnRequired_ = false;
    bool contextRequired_ = false;
    std::map<std::string, std::set<std::string>> contexts_;
    TMProcedureGroups groups_;  // before the procedures: their handlers may use their group
    std::map<std::string, TMProcedure> procedures_;

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::thread listener_;

    mutable std::mutex connMutex_;
    std::vector<std::unique_ptr<TConnection>> connections_;

    mutable std::mutex dataMutex_;   // held around every handler
    mutable std::mutex faultMutex_;
    TMFaults faults_;
    mutable std::mutex logMutex_;
    std::vector<TMLoggedRequest> callLog_;
    std::function<void(const std::string&)> sink_;
    std::unique_ptr<TMConnectionLayer> layer_;  // last: it goes before what its threads log through
};
