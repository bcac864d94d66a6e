#include "WsockcTls.h"

#include "SettingsTable.h"

#include <cctype>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace orvel {

namespace {

std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

#ifndef _WIN32
// The TLS module's entry, loaded once: the module lies beside this library, in its folder's
// orvel/ (the installed layout and the build folder's alike). Nothing else is searched, so no
// folder of the environment or the working folder decides what is loaded. nullptr and why
// when it cannot be loaded.
struct TTlsModule {
    TTlsConnect Connect = nullptr;
    TTlsPrepare Prepare = nullptr;
    std::string Problem;
};

const TTlsModule& TlsModule() {
    static const TTlsModule module = [] {
        TTlsModule m;
        Dl_info self{};
        if (!dladdr(reinterpret_cast<const void*>(&TlsModule), &self) || !self.dli_fname) {
            m.Problem = "the broker library's folder is unknown";
            return m;
        }
        std::string folder = self.dli_fname;
        folder.erase(folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/') + 1);
        const std::string file = folder + "orvel/orvel-tls.so";
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            m.Problem = "the TLS module cannot be loaded: " + std::string(why ? why : file);
            return m;
        }
        m.Connect = reinterpret_cast<TTlsConnect>(dlsym(handle, kTlsConnectEntry));
        if (!m.Connect) m.Problem = "the TLS module " + file + " has no " + kTlsConnectEntry;
        m.Prepare = reinterpret_cast<TTlsPrepare>(dlsym(handle, kTlsPrepareEntry));
        return m;
    }();
    return module;
}

// The CA sources prepared ahead of their first connect, and the threads that prepare them. The
// threads are joined when the process ends, so none is cut off inside the library.
class TPreparations {
public:
    ~TPreparations() {
        for (std::thread& t : threads_) t.join();
    }
    void Start(const std::string& caFile) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_.insert(caFile).second) return;
        threads_.emplace_back([caFile] {
            if (const TTlsPrepare prepare = TlsModule().Prepare) prepare(caFile);
        });
    }

private:
    std::mutex mutex_;
    std::set<std::string> started_;
    std::vector<std::thread> threads_;
};

#endif  // the Windows TLS stack needs no module: tls/WsockcTlsSchannel.cpp is linked in

} // namespace

bool ParseTlsMode(const std::string& text, bool& required, std::string& why) {
    const std::string mode = Lower(Trimmed(text));
    if (mode.empty() || mode == "off") {
        required = false;
        return true;
    }
    if (mode == "required") {
        required = true;
        return true;
    }
    why = "the setting TLS must be \"off\" or \"required\", not \"" + text + "\"";
    return false;
}

TTlsSettings ReadTlsSettings() {
    TTlsSettings s;
    // A machine file that cannot be used may have asked for TLS: nothing goes out in clear.
    if (const std::optional<TSettingsRefusal> refusal = SettingsFileRefusal(HKLM)) {
        s.Required = true;
        s.Invalid = SettingsRefusalText(HKLM, *refusal);
        return s;
    }
    if (!ParseTlsMode(ReadSetting(Settings::TLS), s.Required, s.Invalid)) s.Required = true;
    s.CAFile = Trimmed(ReadSettingFileName(Settings::TLSCAFile));
    return s;
}

#ifndef _WIN32
std::unique_ptr<TTlsSession> TTlsSession::Connect(TByteLink& link, const std::string& serverName,
                                                  const std::string& caFile, const TNetDeadline& deadline,
                                                  TTlsFailure& failure) {
    const TTlsModule& module = TlsModule();
    if (!module.Connect) {
        failure = TTlsFailure{NetAction::TlsHandshake, 0, module.Problem};
        return nullptr;
    }
    return std::unique_ptr<TTlsSession>(module.Connect(link, serverName, caFile, deadline, failure));
}

void TTlsSession::Prepare(const std::string& caFile) {
    static TPreparations preparations;
    preparations.Start(caFile);
}
#endif

}  // namespace orvel
