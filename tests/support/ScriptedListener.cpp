/*
 * One thread accepts a connection, serves it to its end and only then takes the next. Requests are
 * cut from a byte buffer, sorted into handshakes and calls, recorded and answered from the script.
 * After a callback handshake answered "accept", the thread closes that connection, connects to the
 * client's port and serves the new socket in the same loop. The test's thread shares the script
 * and the records under mutex_, which is released before hooks or socket calls run, so a hook may
 * use the setters and getters. Stopping needs both changed_ and wakePipe_, because the thread can
 * block on either.
 */
#include "ScriptedListener.h"

#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A field of a "^"-delimited text (0-based).
std::string Field(const std::string& text, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = text.find('^', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    const size_t end = text.find('^', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

std::string ScriptedListener::MakeReply(const std::string& data, const std::string& security,
                                        const std::string& application) {
    std::string reply;
    // Each length is a single byte, so a segment may have at most 255 characters. MakeReply("",
    // "", "U411") yields the bytes 0 and 4, the four characters, then the end byte 4.
    reply += static_cast<char>(security.size());
    reply += security;
    reply += static_cast<char>(application.size());
    reply += application;
    reply += data;
    reply += '\x04';
    return reply;
}

ScriptedListener::ScriptedListener(int backlog, bool acceptNow) : accepting_(acceptNow) {
    if (::pipe(wakePipe_) != 0) throw std::runtime_error("pipe");
    listenFd_ = BindLoopback(port_);
    if (listenFd_ < 0 || ::listen(listenFd_, backlog) != 0) throw std::runtime_error("listener socket");
    // Started last, because Run uses the descriptors at once. port_ does not change after this, so
    // Port() needs no lock.
    thread_ = std::thread([this] { Run(); });
}

ScriptedListener::~ScriptedListener() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that the thread cannot test the condition, miss the notification
        // and then sleep on.
        stop_ = true;
    }
    changed_.notify_all();
    const char byte = 1;
    // Nobody reads this byte, so the pipe stays readable and every later WaitReadable returns
    // false as well.
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
    // The descriptors may be closed only after the join, since the thread polls them until it
    // ends. A hook that is still running holds the join up.
    thread_.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void ScriptedListener::SetCallbackOnly(bool resetOnDrop) {
    std::lock_guard lock(mutex_);
    callbackOnly_ = true;
    resetOnDrop_ = resetOnDrop;
}

void ScriptedListener::SetSingleHandshakeUnanswered(std::function<void()> onHandshake) {
    std::lock_guard lock(mutex_);
    singleUnanswered_ = std::move(onHandshake);
}

void ScriptedListener::StartAccepting() {
    {
        std::lock_guard lock(mutex_);
        accepting_ = true;
    }
    changed_.notify_all();
}

void ScriptedListener::SetConnectBackFrom(const std::string& address) {
    std::lock_guard lock(mutex_);
    connectBackFrom_ = address;
}

void ScriptedListener::SetNoConnectBack() {
    std::lock_guard lock(mutex_);
    connectBack_ = false;
}

void ScriptedListener::SetAfterCallbackHandshake(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    afterCallbackHandshake_ = std::move(action);
}

std::string ScriptedListener::ReceivedOnConnectBack() const {
    std::lock_guard lock(mutex_);
    return receivedOnConnectBack_;
}

void ScriptedListener::SetHandshakeAnswer(const std::string& data) {
    std::lock_guard lock(mutex_);
    handshakeAnswer_ = data;
}

void ScriptedListener::SetU411(int n) {
    std::lock_guard lock(mutex_);
    u411_ = n;
}

void ScriptedListener::AddReply(Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::vector<std::string> ScriptedListener::Handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}

std::vector<std::string> ScriptedListener::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int ScriptedListener::CallbackPort() const {
    std::lock_guard lock(mutex_);
    return callbackPort_;
}

bool ScriptedListener::LastEndWasReset() const {
    std::lock_guard lock(mutex_);
    return lastEndWasReset_;
}

bool ScriptedListener::WaitIdle(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return idle_; });
}

bool ScriptedListener::WaitReadable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    for (;;) {
        const int rc = ::poll(p, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        // The wake pipe is checked first, so a stop wins even when fd has data waiting.
        if (rc < 0 || (p[1].revents & POLLIN)) return false;
        // A hang-up or an error also counts as readable: the recv that follows then reports it.
        return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

bool ScriptedListener::SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // Without MSG_NOSIGNAL, sending to a client that has closed would raise SIGPIPE and by
        // default end the test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void ScriptedListener::CloseConnection(int fd, bool reset) {
    if (reset) {
        // Lingering on with a time of 0 makes close send a reset instead of the orderly end.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
}

void ScriptedListener::Run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            idle_ = true;
        }
        changed_.notify_all();
        {
            std::unique_lock lock(mutex_);
            // While accepting_ is false nothing is accepted, so clients connect only as far as the
            // backlog lets them.
            changed_.wait(lock, [this] { return accepting_ || stop_; });
            if (stop_) return;
        }
        if (!WaitReadable(listenFd_)) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mutex_);
            idle_ = false;
        }
        Serve(fd);
    }
}

// One request from buffer, reading more as needed: "[PZK]" requests end with the byte 4, "{PZK}"
// requests carry their size in the five digits after the prefix.
bool ScriptedListener::ReadRequest(int fd, std::string& buffer, std::string& request, bool& reset) {
    for (;;) {
        // Both prefixes are five characters long; a shorter start stays in the buffer until more
        // arrives.
        if (buffer.size() >= 5) {
            if (StartsWith(buffer, "[PZK]")) {
                const size_t end = buffer.find('\x04');
                if (end != std::string::npos) {
                    request = buffer.substr(0, end + 1);
                    buffer.erase(0, end + 1);
                    return true;
                }
            } else if (StartsWith(buffer, "{PZK}")) {
                if (buffer.size() >= 10) {
                    // The digits count what follows the ten-byte header: "{PZK}00012" makes a
                    // request of 22 bytes. Bytes beyond that stay in buffer for the next request.
                    const size_t size = std::stoul(buffer.substr(5, 5)) + 10;
                    if (buffer.size() >= size) {
                        request = buffer.substr(0, size);
                        buffer.erase(0, size);
                        return true;
                    }
                }
            } else {
                // With an unknown prefix there is no end to look for, so whatever has arrived is
                // taken as one request.
                request.swap(buffer);
                buffer.clear();
                return true;
            }
        }
        if (!WaitReadable(fd)) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only a reset by the client sets this; an orderly end or a stop of the listener
            // leaves it false.
            reset = n < 0 && errno == ECONNRESET;
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

void ScriptedListener::Serve(int fd) {
    std::string buffer;
    for (;;) {
        std::string request;
        bool reset = false;
        if (!ReadRequest(fd, buffer, request, reset)) {
            {
                std::lock_guard lock(mutex_);
                lastEndWasReset_ = reset;
            }
            ::close(fd);
            return;
        }
        const bool single = StartsWith(request, "[PZK]");
        // The two handshakes differ in the case of one letter, and both comparisons are
        // case-sensitive. The 16 characters are five digits, a line feed and the ten letters of
        // the name.
        const bool handshake = single ? request.compare(5, 16, "10304\x0aTCPConnect") == 0
                                      : request.find("TCPconnect^") != std::string::npos;
        if (handshake) {
            std::string answer;
            bool drop;
            std::function<void()> unanswered;
            {
                std::lock_guard lock(mutex_);
                handshakes_.push_back(request);
                answer = handshakeAnswer_;
                drop = single && callbackOnly_;
                reset = resetOnDrop_;
                if (single) unanswered = singleUnanswered_;
            }
            // Checked before drop, so an unanswered handshake stays open even when SetCallbackOnly
            // is in force too.
            if (unanswered) {
                unanswered();
                continue;  // read on, answering nothing, until the client ends the connection
            }
            if (drop) {
                CloseConnection(fd, reset);
                return;
            }
            const std::string reply = MakeReply(answer);
            SendAll(fd, reply.data(), reply.size());
            // A single connection, or a handshake answered with another text, goes on with calls
            // on the same socket.
            if (single || answer != "accept") continue;

            // Connect back to the address and port the client sent.
            const std::string x = request.substr(request.find("TCPconnect^"));
            const std::string address = Field(x, 1);
            const int port = std::stoi(Field(x, 2));
            bool connectBack;
            std::string from;
            std::function<void()> after;
            {
                std::lock_guard lock(mutex_);
                callbackPort_ = port;
                connectBack = connectBack_;
                from = connectBackFrom_;
                after = afterCallbackHandshake_;
            }
            ::close(fd);
            fd = -1;
            if (connectBack) {
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0 && !from.empty()) {
                    sockaddr_in local{};
                    local.sin_family = AF_INET;
                    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
                    // The local port is left at 0, so only the source address is fixed and the
                    // system picks the port.
                    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                sockaddr_in sa{};
                sa.sin_family = AF_INET;
                sa.sin_port = htons(static_cast<uint16_t>(port));
                ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
                if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0 && !from.empty()) {
                // Not the server's address: the client should close this connection unread.
                std::string got;
                pollfd p{fd, POLLIN, 0};
                // The 5 s limit starts anew with each wait; the loop also ends when the client
                // closes.
                while (::poll(&p, 1, 5000) > 0) {
                    char chunk[4096];
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    got.append(chunk, static_cast<size_t>(n));
                }
                {
                    std::lock_guard lock(mutex_);
                    receivedOnConnectBack_ += got;
                }
                ::close(fd);
                fd = -1;
            }
            if (after) after();
            // With no connection left to serve, control returns to Run, which accepts the next
            // one.
            if (fd < 0) return;
            // Bytes left from the closed connection must not be read as requests on the new one.
            buffer.clear();
            continue;
        }

        Reply reply;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(request);
            // U411 answers come before the queue and take nothing from it: after SetU411(2) with
            // one reply queued, calls 1 and 2 get U411, call 3 the queued reply and call 4 an
            // empty result.
            if (u411_ > 0) {
                --u411_;
                reply.Bytes = MakeReply("", "", "U411");
            } else if (!replies_.empty()) {
                reply = std::move(replies_.front());
                replies_.pop_front();
            } else {
                reply.Bytes = MakeReply("");
            }
        }
        if (reply.BeforeSend) reply.BeforeSend();
        // With 9 bytes, CloseAfter 5 and PauseAt 2, two bytes go out, Pause runs, three more
        // follow and the connection closes. The default npos leaves the reply whole, and a PauseAt
        // at or past size never pauses.
        const size_t size = std::min(reply.CloseAfter, reply.Bytes.size());
        size_t sent = 0;
        if (reply.PauseAt < size) {
            SendAll(fd, reply.Bytes.data(), reply.PauseAt);
            if (reply.Pause) reply.Pause();
            sent = reply.PauseAt;
        }
        SendAll(fd, reply.Bytes.data() + sent, size - sent);
        if (reply.Endless) {
            // The filler must not contain the byte 4, which would end the reply. The loop stops
            // only when a send fails, so the client has to close before the destructor's join can
            // return.
            const std::string more(65536, 'x');
            while (SendAll(fd, more.data(), more.size())) {
            }
            CloseConnection(fd, false);
            return;
        }
        // A CloseAfter beyond the reply's length still closes the connection, after the whole
        // reply.
        if (reply.CloseAfter != std::string::npos || reply.CloseAfterReply) {
            CloseConnection(fd, reply.Reset);
            return;
        }
    }
}
