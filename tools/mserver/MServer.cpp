/*
 * Runs a simulated broker server on a TCP port: a JSON fixture sets its users and contexts, and
 * procedure groups supply the procedures it answers. Start opens the socket and a listener thread;
 * that thread gives each accepted connection a thread of its own, where Serve passes received
 * bytes to the decoder and each whole request to a handler, which answers through SendReply.
 * Separate mutexes guard the procedures, the faults, the log and the connection list. Stop writes
 * one byte to a pipe that the waits of these threads also poll, so threads blocked on a socket
 * wake and can be joined before the descriptors are closed.
 */
#include "MServer.h"

#include "Exceptions.h"
#include "Hash.h"
#include "WsockcAddress.h"
#include "WsockcSocket.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvel;

namespace {

constexpr size_t kCallLogLimit = 10000;   // the call log keeps the most recent requests
constexpr int kConnectBackTimeoutMs = 10000;
constexpr int kAcceptRetryMs = 100;   // wait after an accept that failed for want of resources
constexpr size_t kSendChunk = 1 << 16;

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Replies go out whole; no waiting for the client's acknowledgement of a previous piece.
void SetNoDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Reads errno, so it has to run before close or another call can overwrite it; Start therefore
// builds the text first and lets its fail lambda close the descriptors afterwards.
std::string SocketErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// An address literal of either family ("127.0.0.1", "::1"); empty for any other text.
TNetAddress Literal(const std::string& text) {
    // IPv6 is tried only when the text is not IPv4. Callers test the result with Empty() to learn
    // that neither form matched.
    TNetAddress a;
    if (!ParseIPv4(text, a)) ParseIPv6(text, a);
    return a;
}

// The socket address of an address and port.
socklen_t SocketAddress(const TNetAddress& address, int port, sockaddr_storage& out) {
    // Zeroing the whole storage also clears the fields not set below, such as the IPv6 scope and
    // flow information. The returned length belongs to the chosen family and is what bind and
    // connect must be given.
    out = sockaddr_storage{};
    if (address.Family == TAddressFamily::IPv6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&out);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&sa->sin6_addr, address.Bytes.data(), 16);
        return sizeof(sockaddr_in6);
    }
    auto* sa = reinterpret_cast<sockaddr_in*>(&out);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sa->sin_addr, address.Bytes.data(), 4);
    return sizeof(sockaddr_in);
}

} // namespace

// One accepted connection as the listener tracks it. The object is held by pointer because its
// thread keeps its address while the list grows and shrinks; done is set by that thread as its
// last step.
struct MServer::TConnection {
    std::thread thread;
    std::atomic<bool> done{false};
};

// ---- replies ----------------------------------------------------------------------------------

TMReply TMReply::Value(std::string text) {
    TMReply r;
    r.data = std::move(text);
    return r;
}

TMReply TMReply::Lines(const std::vector<std::string>& lines) {
    TMReply r;
    // Adds up the exact size first so the text is built in one allocation: the lines "AB" and "C"
    // need 4 + 3 = 7 bytes, each with its CR LF. An empty list gives empty data.
    size_t n = 0;
    for (const auto& l : lines) n += l.size() + 2;
    r.data.reserve(n);
    for (const auto& l : lines) {
        r.data += l;
        r.data += "\r\n";
    }
    return r;
}

TMReply TMReply::MError(const std::string& text) {
    TMReply r;
    // The leading byte 0x18 is what distinguishes an error reply from ordinary data, so it must
    // stay the first byte.
    r.data = std::string(1, '\x18') + text;
    return r;
}

TMReply TMReply::Refuse(const std::string& text) {
    TMReply r;
    // The segment has a single length byte, hence the cut at 255. An empty text is replaced
    // because an empty security segment would not show the client that anything was refused.
    r.security = text.empty() ? std::string("Refused.") : text.substr(0, 255);
    return r;
}

// ---- fixture ----------------------------------------------------------------------------------

QJsonObject ParseFixture(const std::string& json) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &err);
    if (err.error != QJsonParseError::NoError)
        throw Exception("The fixture is not valid JSON: " + err.errorString().toStdString() + " at offset " +
                        std::to_string(err.offset) + ".");
    // Valid JSON may still be an array at the top, which has no keys to read settings from.
    if (!doc.isObject()) throw Exception("The fixture is not a JSON object.");
    return doc.object();
}

QJsonObject LoadFixture(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) throw Exception("The fixture file " + path + " cannot be read.");
    try {
        return ParseFixture(f.readAll().toStdString());
    } catch (const Exception& e) {
        // Puts the path in front of the parser's message, since ParseFixture sees only the text
        // and cannot say which file it came from.
        throw Exception("The fixture file " + path + ": " + e.Message);
    }
}

// ---- server -----------------------------------------------------------------------------------

std::string ServerText(const QString& text) {
    // Checked beforehand because toLatin1 does not report characters it cannot represent. U+00E9
    // passes and goes out as the byte E9, while U+20AC throws; characters stored as surrogate
    // pairs throw too, as both halves lie above 0xFF.
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            throw Exception("The fixture's text \"" + text.toStdString() +
                            "\" holds a character that the server's code page (Latin-1) cannot send.");
    return text.toLatin1().toStdString();
}

MServer::MServer(QJsonObject fixture, TMProcedureGroups groups)
    : fixture_(std::move(fixture)), pad_(CipherPad()), groups_(std::move(groups)) {
    // The two requirements default in a chain: a non-empty user list turns sign-on on, and sign-on
    // turns the context check on. A fixture with users and neither key requires both, one without
    // users requires neither, and an explicit key overrides its default.
    const bool hasUsers = fixture_.value("users").isArray() && !fixture_.value("users").toArray().isEmpty();
    signOnRequired_ = fixture_.value("signOnRequired").toBool(hasUsers);
    contextRequired_ = fixture_.value("contextRequired").toBool(signOnRequired_);
    const QJsonValue contexts = fixture_.value("contexts");
    if (!contexts.isUndefined() && !contexts.isObject())
        throw Exception("The fixture's \"contexts\" must be an object of context names and procedure lists.");
    const QJsonObject ctx = contexts.toObject();
    for (auto it = ctx.begin(); it != ctx.end(); ++it) {
        if (!it.value().isArray())
            throw Exception("The fixture's context " + it.key().toStdString() + " must list its procedures.");
        // The entry is created even when the list is empty, so such a context exists but permits
        // no procedure.
        auto& procs = contexts_[it.key().toStdString()];
        for (const QJsonValue& p : it.value().toArray()) procs.insert(p.toString().toStdString());
    }
    // Comes last so that a group being registered can already use the settings and contexts read
    // above.
    for (const auto& group : groups_) group->Register(*this);
}

// The threads use this object, and destroying a std::thread that is still joinable would end the
// program, so they are joined here if the caller has not stopped the server.
MServer::~MServer() { Stop(); }

// A second registration under the same name replaces the first. Dispatch holds the same
// non-recursive mutex while a handler runs, so a handler must not call this or HasProcedure.
void MServer::Register(const std::string& name, TMProcedure procedure) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    procedures_[name] = std::move(procedure);
}

bool MServer::HasProcedure(const std::string& name) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return procedures_.count(name) != 0;
}

std::string MServer::DecryptText(const std::string& encoded) const { return Decrypt(encoded, pad_); }

// No lock is taken here or in ContextHas: the constructor fills contexts_ before any thread
// starts, and the functions here do not change it later.
bool MServer::ContextExists(const std::string& context) const { return contexts_.count(context) != 0; }

bool MServer::ContextHas(const std::string& context, const std::string& procedure) const {
    const auto it = contexts_.find(context);
    // An entry "*" in a context's list permits every procedure.
    return it != contexts_.end() && (it->second.count(procedure) || it->second.count("*"));
}

void MServer::SetFaults(const TMFaults& faults) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    faults_ = faults;
}

// Returns a copy with the counts as they stand now; ServeCall lowers them as it uses faults up, so
// they can differ from what SetFaults was given.
TMFaults MServer::Faults() const {
    std::lock_guard<std::mutex> lock(faultMutex_);
    return faults_;
}

std::vector<TMLoggedRequest> MServer::CallLog() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return callLog_;
}

void MServer::ClearCallLog() {
    std::lock_guard<std::mutex> lock(logMutex_);
    callLog_.clear();
}

// The sink is called with logMutex_ held, which keeps lines from several connections apart. It
// must therefore not call back into Log, CallLog, ClearCallLog or this method.
void MServer::SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(logMutex_);
    sink_ = std::move(sink);
}

void MServer::Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex_);
    if (sink_) sink_(line);
}

void MServer::Record(const TMRequest& request, bool secret) {
    TMLoggedRequest e;
    e.kind = request.kind;
    e.format = request.format;
    e.procedure = request.name;
    e.rpcVersion = request.rpcVersion;
    e.params = request.params;
    // Only the contents are masked: the procedure name and the number of parameters and list
    // entries stay visible in the log. The caller's request is untouched, as e holds a copy.
    if (secret)
        for (auto& p : e.params) {
            p.value = "(hidden)";
            for (auto& entry : p.entries) entry = {"(hidden)", "(hidden)"};
        }
    std::lock_guard<std::mutex> lock(logMutex_);
    // Drops the older half at once instead of one entry per request, because erasing at the front
    // of a vector moves all the rest. At 10000 entries the oldest 5000 go, and the new request
    // makes 5001.
    if (callLog_.size() >= kCallLogLimit) callLog_.erase(callLog_.begin(), callLog_.begin() + kCallLogLimit / 2);
    callLog_.push_back(std::move(e));
}

int MServer::OpenConnections() const {
    std::lock_guard<std::mutex> lock(connMutex_);
    // Counts by the flag rather than by size, since finished connections stay in the list until
    // Reap removes them.
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const auto& c) { return !c->done; }));
}

void MServer::Start(int port, const std::string& bindAddress) {
    if (running_) throw Exception("The simulated server is already running.");
    // Taken before the listener thread exists, so connection threads can read pad_ without a lock.
    pad_ = CipherPad();
    const TNetAddress address = Literal(bindAddress);
    if (address.Empty())
        throw Exception("The address " + bindAddress + " is neither a dotted IPv4 address nor an IPv6 address.");
    const bool ipv6 = address.Family == TAddressFamily::IPv6;
    // The pipe exists to interrupt poll. Close-on-exec, here and on the sockets, keeps child
    // processes from inheriting the descriptors and holding the port open.
    if (pipe2(wakeFds_, O_CLOEXEC) != 0) throw Exception(SocketErrorText("pipe"));
    listenFd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Undoes a partial start: closes what is open, marks it closed and throws. running_ is still
    // false at that point, so Start may be called again and Stop does nothing.
    auto fail = [this](const std::string& why) {
        if (listenFd_ >= 0) close(listenFd_);
        close(wakeFds_[0]);
        close(wakeFds_[1]);
        listenFd_ = wakeFds_[0] = wakeFds_[1] = -1;
        throw Exception(why);
    };
    if (listenFd_ < 0) fail(SocketErrorText("socket"));
    const int one = 1;
    // Has to be set before bind. It allows a restart on a port where connections of an earlier run
    // still linger in TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // "::" serves both families (IPv4 peers as IPv4-mapped addresses); any other IPv6 address
    // its own.
    const int v6only = bindAddress == "::" ? 0 : 1;
    if (ipv6) setsockopt(listenFd_, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    sockaddr_storage sa{};
    socklen_t len = SocketAddress(address, port, sa);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), len) != 0)
        fail(SocketErrorText(("bind " + HostPortText(bindAddress, port)).c_str()));
    if (listen(listenFd_, 64) != 0) fail(SocketErrorText("listen"));
    len = sizeof sa;
    // With port 0 the kernel picks a free port, and this call is how port_ learns the real number
    // before Start returns.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    TNetAddress bound;
    FromSocketAddress(&sa, len, bound, port_);
    // A client can vanish between poll and accept; a blocking accept would then hang and not
    // notice a stop.
    SetNonBlocking(listenFd_);
    // Cleared before the thread is made; left over from an earlier Stop, it would end the new loop
    // at once.
    stopping_ = false;
    running_ = true;
    listener_ = std::thread([this] { ListenLoop(); });
}

// The order matters: the listener is joined first so that no connection is added while Reap(true)
// waits for the rest, and the descriptors are closed only when no thread polls them. A repeated
// call does nothing. A handler must not call this, as it would wait for its own thread.
void MServer::Stop() {
    if (!running_) return;
    stopping_ = true;
    const char x = 'x';
    // The byte is left unread, so the pipe stays readable and this single write wakes every thread
    // that polls it, now or later.
    [[maybe_unused]] ssize_t w = write(wakeFds_[1], &x, 1);
    listener_.join();
    Reap(true);
    close(listenFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
    listenFd_ = wakeFds_[0] = wakeFds_[1] = -1;
    running_ = false;
}

// Joins connection threads: those already done, or with all set also those still running, which it
// waits for. Entries are taken out under the lock but joined outside it, so a thread that needs
// connMutex_ to finish is not blocked.
void MServer::Reap(bool all) {
    std::vector<std::unique_ptr<TConnection>> finished;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) c->thread.join();
}

void MServer::ListenLoop() {
    bool acceptFailing = false;
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Looked at before the listening socket, so a stop wins over a connection that is pending
        // at the same time.
        if (p[1].revents || stopping_) break;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // A connection given up by its client, or gone before the accept: try the next at once.
            // Anything else (out of descriptors or memory) stays until something closes, so the
            // pending connection would wake the poll again at once: wait a while instead.
            const int err = errno;
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPROTO) continue;
            // Logged once per run of failures; otherwise a lasting shortage would add a line every
            // 100 ms.
            if (!acceptFailing)
                Log(std::string("accept: ") + std::strerror(err) + "; trying again every " +
                    std::to_string(kAcceptRetryMs) + " ms");
            acceptFailing = true;
            if (!Wait(-1, 0, kAcceptRetryMs)) break;
            continue;
        }
        if (acceptFailing) Log("accept works again");
        acceptFailing = false;
        SetNoDelay(fd);
        // Finished threads are collected at each new connection, which keeps the list from growing
        // over a long run. The last ones remain until the next accept or Stop.
        Reap(false);
        // A peer of IPv4 on a listener of both families is served as the IPv4 address it is.
        TNetAddress peerAddress;
        int peerPort = 0;
        FromSocketAddress(&peer, len, peerAddress, peerPort);
        auto conn = std::make_unique<TConnection>();
        // Stays valid after the move below, because only ownership moves and not the object. Reap
        // destroys it only after joining the thread that uses it.
        TConnection* c = conn.get();
        std::lock_guard<std::mutex> lock(connMutex_);
        connections_.push_back(std::move(conn));
        c->thread = std::thread([this, c, fd, addr = peerAddress.Unmapped().Text(), port = peerPort] {
            Serve(c, fd, addr, port);
        });
    }
}

// Waits until fd is ready for events (fd < 0: only waits timeoutMs). False when the server
// stops, or when the time ran out while waiting for fd.
bool MServer::Wait(int fd, short events, int timeoutMs) const {
    for (;;) {
        // The pipe comes first so that a wait without a descriptor can simply poll one entry
        // instead of two.
        pollfd p[2] = {{wakeFds_[0], POLLIN, 0}, {fd, events, 0}};
        const int n = poll(p, fd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // A stop takes precedence even when fd is ready too. An error or hang-up on fd counts as
        // ready; the recv, send or getsockopt that follows reports it.
        if (n < 0 || p[0].revents || stopping_) return false;
        if (fd < 0) return true;
        return n > 0;
    }
}

bool MServer::SendAll(int fd, const char* data, size_t size) const {
    while (size > 0) {
        // MSG_NOSIGNAL makes writing to a closed connection fail with EPIPE; without it SIGPIPE
        // would by default end the whole process.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The socket's buffer is full: waits without a time limit for the client to read
                // on, and only a stop or a socket error breaks it off.
                if (!Wait(fd, POLLOUT, -1)) return false;
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The reply goes out in pieces of up to kSendChunk bytes; a small reply is one send.
bool MServer::SendReply(int fd, const TMReply& reply, bool closeMidway) const {
    std::string out = EncodeReplyHead(reply.security, reply.application);
    const size_t dataSize = reply.DataSize();
    const size_t total = out.size() + dataSize + 1;
    // The budget is the number of bytes that may still go out. For a reply cut midway it is half
    // the total: two empty segments take 2 bytes, so 7 bytes of data make 2 + 7 + 1 = 10, and only
    // the head and 3 data bytes are sent.
    size_t budget = closeMidway ? std::max<size_t>(1, total / 2) : total;
    // Sends what the budget allows and discards the rest of out, so once the budget is spent
    // further flushes send nothing and still report success.
    auto flush = [&]() {
        const size_t n = std::min(out.size(), budget);
        budget -= n;
        const bool ok = n == 0 || SendAll(fd, out.data(), n);
        out.clear();
        return ok;
    };
    if (reply.generate) {
        // Produces the data piecewise, so a huge reply is not held in memory whole: 100000 bytes
        // are asked for as 65536 and then 34464. A remainder below one chunk stays in out and
        // leaves together with the end byte.
        for (size_t off = 0; off < dataSize && budget > 0; off += kSendChunk) {
            reply.generate(off, std::min(kSendChunk, dataSize - off), out);
            if (out.size() >= kSendChunk && !flush()) return false;
        }
    } else if (out.size() + reply.data.size() <= kSendChunk) {
        out += reply.data;
    } else {
        // Large data is sent straight from the reply without copying it into out, so the head must
        // leave first.
        if (!flush()) return false;
        const size_t n = std::min(reply.data.size(), budget);
        budget -= n;
        if (n > 0 && !SendAll(fd, reply.data.data(), n)) return false;
    }
    out += '\x04';
    return flush();
}

int MServer::ConnectBack(const std::string& address, int port) const {
    // Over the family of the address the client named.
    const TNetAddress to = Literal(address);
    if (to.Empty()) return -1;
    sockaddr_storage sa{};
    const socklen_t len = SocketAddress(to, port, sa);
    const int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // On a non-blocking socket this usually returns at once with EINPROGRESS, and the attempt
    // completes in the background.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        int err = errno;
        if (err == EINPROGRESS) {
            // A stop during the wait also ends here, as Wait returns false for it too.
            if (!Wait(fd, POLLOUT, kConnectBackTimeoutMs)) err = ETIMEDOUT;
            else {
                socklen_t len = sizeof err;
                // The socket turns writable after a failed attempt as well as a successful one;
                // only SO_ERROR tells them apart, with 0 for connected.
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        if (err != 0) {
            close(fd);
            return -1;
        }
    }
    SetNoDelay(fd);
    return fd;
}

bool MServer::IsSecret(const std::string& procedure) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    const auto it = procedures_.find(procedure);
    return it != procedures_.end() && it->second.secret;
}

// Checks in turn that the procedure exists, that sign-on has happened and that the context lists
// it, then runs it. dataMutex_ is held throughout, so handlers of all connections run one at a
// time and a slow one delays the others.
TMReply MServer::Dispatch(const TMRequest& request, TMSession& session, bool& secret) {
    std::lock_guard<std::mutex> lock(dataMutex_);
    const auto it = procedures_.find(request.name);
    if (it == procedures_.end()) return TMReply::Refuse("Remote procedure '" + request.name + "' doesn't exist on the server.");
    const TMProcedure& proc = it->second;
    secret = proc.secret;
    // Procedures marked SignOn are exempt, since a client needs them in order to sign on.
    if (signOnRequired_ && proc.access != TMAccess::SignOn && !session.signedOn)
        return TMReply::Refuse("Remote procedure '" + request.name + "' cannot be run before sign-on.");
    if (contextRequired_ && proc.access == TMAccess::Context) {
        if (session.context.empty()) return TMReply::Refuse("Application context has not been created!");
        if (!ContextHas(session.context, request.name))
            return TMReply::Refuse("Remote procedure '" + request.name + "' is not registered to the option " +
                                   session.context + ".");
    }
    TMCall call{request, session, *this};
    // An exception from the handler becomes an error reply and the connection goes on; escaping
    // from the connection's thread it would end the program.
    try {
        return proc.run(call);
    } catch (const std::exception& e) {
        return TMReply::MError(e.what());
    }
}

// One connection while it is served: what its loop and its handlers share.
struct MServer::TServed {
    // The descriptor being served, -1 when none is open. ServeHandshake replaces it on a callback,
    // so Serve closes whichever one is held at the end.
    int fd = -1;
    TMSession session;
    TMRequestDecoder decoder;
    std::string peer;
    // The format of the connection's handshake; until one arrives, only a handshake or a closing
    // request is served.
    std::optional<TMFormat> spoken;
};

// Reads a connection's requests and hands each to the handler of its kind; a handler answers
// whether the connection goes on.
void MServer::Serve(TConnection* conn, int fd, std::string peerAddress, int peerPort) {
    TServed c;
    c.session.peerAddress = peerAddress;
    c.session.peerPort = peerPort;
    c.peer = HostPortText(peerAddress, peerPort);
    std::vector<char> buf(1 << 16);
    Log("connection from " + c.peer);
    // With a layer present, the descriptor it returns is served in place of the accepted one.
    c.fd = layer_ ? layer_->Open(fd, c.peer, [this](const std::string& line) { Log(line); }) : fd;
    for (bool goOn = true; goOn;) {
        TMRequest req;
        // The decoder is asked before the socket is read, so several requests that arrived in one
        // read are all answered before the thread waits again.
        switch (c.decoder.Next(req)) {
        case TMRequestDecoder::TResult::NeedMore: goOn = Receive(c, buf); break;
        case TMRequestDecoder::TResult::Malformed: goOn = ServeMalformed(c); break;
        case TMRequestDecoder::TResult::Complete: goOn = ServeRequest(c, req); break;
        }
    }
    if (c.fd >= 0) close(c.fd);
    Log("connection " + c.peer + " closed");
    // Must stay the last step: once it is set, the listener may join this thread and expects no
    // long wait.
    conn->done = true;
}

// Feeds the decoder what the peer sent; false when the peer closed, the read failed or the
// server stops.
bool MServer::Receive(TServed& c, std::vector<char>& buf) {
    if (!Wait(c.fd, POLLIN, -1)) return false;
    const ssize_t n = recv(c.fd, buf.data(), buf.size(), 0);
    // Nothing was read but the connection is intact; the loop asks the decoder again and comes
    // back here to wait.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c.decoder.Feed(buf.data(), static_cast<size_t>(n));
    return true;
}

// A request the decoder cannot read: the error goes back and the connection ends.
bool MServer::ServeMalformed(TServed& c) {
    Log("malformed request from " + c.peer + ": " + c.decoder.Error());
    SendReply(c.fd, TMReply::MError("The server could not read the request: " + c.decoder.Error()), false);
    return false;
}

bool MServer::ServeRequest(TServed& c, const TMRequest& req) {
    // Before a handshake only calls are out of turn, so a connection or closing request passes in
    // either format. Afterwards any request in the other format is, including a second handshake.
    const bool otherFormat = c.spoken ? req.format != *c.spoken : req.kind == TMRequestKind::Call;
    if (otherFormat) return RefuseOutOfTurn(c, req);
    switch (req.kind) {
    case TMRequestKind::Close: return ServeClose(c, req);
    case TMRequestKind::Connect: return ServeHandshake(c, req);
    case TMRequestKind::Call: return ServeCall(c, req);
    }
    return false;
}

// A call before any handshake, or a request in another format than the handshake's: refused,
// and the connection goes on.
bool MServer::RefuseOutOfTurn(TServed& c, const TMRequest& req) {
    // Recorded although it is refused, with its parameters masked if the procedure is a secret
    // one.
    Record(req, IsSecret(req.name));
    const std::string why =
        c.spoken ? std::string("The request is in the ") + MFormatName(req.format) +
                       " format, but this connection's handshake was in the " + MFormatName(*c.spoken) + " format."
                 : std::string("The connection request must come first.");
    Log("request " + req.name + " from " + c.peer + " refused: " + why);
    return SendReply(c.fd, TMReply::Refuse(why), false);
}

bool MServer::ServeClose(TServed& c, const TMRequest& req) {
    Record(req, false);
    Log("closing request from " + c.peer);
    SendReply(c.fd, TMReply::Value("#BYE#"), false);
    return false;
}

// The handshake of either format, answered as the faults say; a callback handshake that is
// accepted connects back to the client and serves that connection from then on.
bool MServer::ServeHandshake(TServed& c, const TMRequest& req) {
    Record(req, false);
    // Returns before c.spoken is set, so the client can still make a single-format handshake on
    // this connection.
    if (req.format == TMFormat::Callback && layer_ && !layer_->CallbackRefusal().empty()) {
        Log("callback handshake from " + c.peer + " refused: " + layer_->CallbackRefusal());
        return SendReply(c.fd, TMReply::MError(layer_->CallbackRefusal()), false);
    }
    const TMFaults faults = Faults();
    const std::string answer = faults.handshakeAnswer.empty() ? "accept" : faults.handshakeAnswer;
    if (req.format == TMFormat::Single) {
        if (faults.callbackOnly) {
            Log("single-connection handshake from " + c.peer + " dropped (callback only)");
            return false;
        }
        Log("single-connection handshake from " + c.peer + ", answered \"" + answer + "\"");
        c.session.format = TMFormat::Single;
        // Set whatever the answer is, so calls are served after this handshake even when the
        // faults make it answer something other than "accept".
        c.spoken = TMFormat::Single;
        return SendReply(c.fd, TMReply::Value(answer), false);
    }
    c.spoken = TMFormat::Callback;
    if (!Literal(req.clientAddress).SameHost(Literal(c.session.peerAddress))) {
        Log("callback handshake from " + c.peer + " names the address " + req.clientAddress +
            ", not its own; answered \"(connection lost)\"");
        return SendReply(c.fd, TMReply::Value("(connection lost)"), false);
    }
    Log("callback handshake from " + c.peer + " for port " + std::to_string(req.clientPort) + ", answered \"" +
        answer + "\"");
    // The answer has to go out on the client's own connection before that is closed below. Any
    // answer but "accept" keeps this connection and makes no call back.
    if (!SendReply(c.fd, TMReply::Value(answer), false)) return false;
    if (answer != "accept") return true;
    const std::string client = HostPortText(req.clientAddress, req.clientPort);
    if (faults.noConnectBack) {
        Log("no connection back to " + client + " (no connect-back)");
        return false;
    }
    close(c.fd);
    // Overwrites the descriptor just closed, with -1 on failure, so Serve does not close the old
    // number a second time.
    c.fd = ConnectBack(req.clientAddress, req.clientPort);
    if (c.fd < 0) {
        Log("cannot connect back to " + client);
        return false;
    }
    // The new connection starts with no sign-on and no context, and the decoder reset below drops
    // bytes left from the old one. c.spoken stays Callback, so calls are accepted on it without
    // another handshake.
    c.session = TMSession{};
    c.session.format = TMFormat::Callback;
    c.session.peerAddress = req.clientAddress;
    c.session.peerPort = req.clientPort;
    c.decoder.Reset();
    Log("connected back to " + client);
    return true;
}

// A remote procedure call: the procedure's reply, or the fault the call is chosen for.
bool MServer::ServeCall(TServed& c, const TMRequest& req) {
    bool u411 = false, callFault = false;
    TMFaults active;
    {
        // Choosing a fault and lowering its count happen under one lock, so two connections cannot
        // use up the same one. The copy in active keeps this call's fault stable if SetFaults runs
        // meanwhile.
        std::lock_guard<std::mutex> lock(faultMutex_);
        active = faults_;
        // An empty procedure name matches every call. U411 faults are used first: with u411 1,
        // calls 2 and an error text, the first call gets U411, the next two the error, and the
        // fourth runs normally.
        const bool matches = faults_.procedure.empty() || faults_.procedure == req.name;
        if (matches && faults_.u411 > 0) {
            --faults_.u411;
            u411 = true;
        } else if (matches && faults_.calls != 0 &&
                   (!faults_.mError.empty() || !faults_.refuse.empty() || faults_.delayMs > 0 || faults_.closeMidReply)) {
            callFault = true;
            // A negative count is not lowered, so that fault lasts until the faults are changed.
            if (faults_.calls > 0) --faults_.calls;
        }
    }
    bool secret = IsSecret(req.name);
    // Done before the reply is sent, so a client that has its answer finds the call already in the
    // log.
    Record(req, secret);
    Log("call " + req.name + " (" + std::to_string(req.params.size()) + " parameters, " + MFormatName(req.format) +
        " format)");
    TMReply reply;
    // U411, a refusal and an error replace the procedure, which then does not run; a refusal wins
    // over an error. With only a delay or a cut reply set, the procedure does run.
    if (u411) reply.application = "U411";
    else if (callFault && !active.refuse.empty()) reply = TMReply::Refuse(active.refuse);
    else if (callFault && !active.mError.empty()) reply = TMReply::MError(active.mError);
    else reply = Dispatch(req, c.session, secret);
    // The delay comes after Dispatch has released dataMutex_, so it holds up this connection
    // alone. A stop during it ends the connection without a reply.
    if (callFault && active.delayMs > 0 && !Wait(-1, 0, active.delayMs)) return false;
    const bool midway = callFault && active.closeMidReply;
    // A reply cut midway ends the connection even though its sending succeeded; returning false
    // makes Serve close the socket.
    if (!SendReply(c.fd, reply, midway) || midway) {
        if (midway) Log("closed in the middle of the reply to " + req.name);
        return false;
    }
    return true;
}
