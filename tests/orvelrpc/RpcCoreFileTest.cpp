// A core file of the real orvel-rpc, taken with gcore while its call waits at the server (after
// the sign-on), holds neither code: not as typed into the codes file, not in any encoded form.
// The server's procedure waits until the core has been taken, so nothing depends on timing. In
// both modes, and over TLS.
#include "Hash.h"
#include "MServer.h"
#include "MServerTls.h"
#include "ProcedureGroups.h"
#include "Secret.h"
#include "SettingsTable.h"
#include "TlsCertificates.h"
#include "XDisplay.h"

#include <sys/resource.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

using namespace orvel;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The largest core file written (gcore fails beyond it): a plain orvel-rpc needs a few MiB.
constexpr rlim_t kMaxCoreBytes = rlim_t{1} << 30;

const std::string kAccess = "QXACCESS7731";
const std::string kVerify = "ZKVERIFY!9482";

// The texts to look for: each code as it is and in every encoded form (a substitution from one
// row of the code table to another).
std::vector<std::string> Forms(const std::string& code, const std::vector<std::string>& pad) {
    std::vector<std::string> forms{code};
    for (size_t a = 0; a < pad.size(); ++a)
        for (size_t b = 0; b < pad.size(); ++b) {
            if (a == b) continue;
            std::string encoded;
            for (char c : code) {
                const size_t k = pad[a].find(c);
                encoded += k == std::string::npos ? c : pad[b][k];
            }
            forms.push_back(encoded);
        }
    return forms;
}

// The forms found in bytes, in one pass (every form has the same length).
std::vector<std::string> Found(const QByteArray& bytes, const std::vector<std::string>& forms) {
    const size_t n = forms.front().size();
    std::unordered_set<std::string_view> wanted(forms.begin(), forms.end());
    std::vector<bool> first(256);
    for (const std::string& f : forms) first[static_cast<unsigned char>(f[0])] = true;
    std::vector<std::string> found;
    const std::string_view all(bytes.constData(), static_cast<size_t>(bytes.size()));
    for (size_t i = 0; i + n <= all.size(); ++i)
        if (first[static_cast<unsigned char>(all[i])] && wanted.count(all.substr(i, n))) found.emplace_back(all.substr(i, n));
    return found;
}

TEST(RpcCoreFile, HoldsNoCodeAfterTheSignOn) {
    const QString gcore = "/usr/bin/gcore";
    if (!QFile::exists(gcore)) GTEST_SKIP() << "gcore (gdb) is not installed";
    // A sanitizer's runtime reserves terabytes of shadow memory, which gcore would write out.
    if (kSanitized) GTEST_SKIP() << "the core of a sanitizer build holds its shadow memory";
    // Without the debugging setting the program is not dumpable: no debugger of the user could
    // take the core.
    WriteSetting(Settings::CoreDumps, "on");
    QTemporaryDir work;
    const QString codes = work.filePath("codes");
    {
        QFile f(codes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(kAccess + ";" + kVerify + "\n"));
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    const TlsCertificates certs;
    struct Case {
        const char* what;
        QStringList options;
        bool tls;
    };
    const Case cases[] = {
        {"single connection", {"--single-only"}, false},
        {"callback", {"--callback"}, false},
        {"single connection over TLS", {"--single-only", "--tls-ca", QString::fromStdString(certs.SiteCa())}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MServer server(ParseFixture(R"({"users": [{"duz": "7", "accessCode": ")" + kAccess + R"(", "verifyCode": ")" +
                                    kVerify + R"(", "name": "CORE,TEST"}]})"), ProcedureGroups());
        auto arrived = std::make_shared<std::promise<void>>();
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        server.Register("ZZ HOLD", {TMAccess::Broker, false, [arrived, released](TMCall&) {
                                        arrived->set_value();
                                        released.wait_for(std::chrono::seconds(120));
                                        return TMReply::Value("held");
                                    }});
        if (c.tls) server.SetConnectionLayer(std::make_unique<TMTlsLayer>(certs.Server().Cert, certs.Server().Key));
        server.Start(0);
        struct TRelease {
            std::shared_ptr<std::promise<void>> p;
            ~TRelease() {
                try {
                    p->set_value();
                } catch (const std::future_error&) {
                }
            }
        } releaseOnExit{release};

        QProcess rpc;
        QStringList args{"-s", "127.0.0.1", "-p", QString::number(server.Port()), "--av", codes};
        args += c.options;
        args += "ZZ HOLD";
        rpc.start(BuildProgram("tools/orvel-rpc/orvel-rpc"), args);
        ASSERT_TRUE(rpc.waitForStarted(10000));
        ASSERT_EQ(arrived->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << rpc.readAllStandardError().toStdString();

        const QString prefix = work.filePath(QString("core-%1").arg(&c - cases));
        const QString coreFile = prefix + "." + QString::number(rpc.processId());
        struct TRemove {
            QString file;
            ~TRemove() { QFile::remove(file); }
        } removeCore{coreFile};
        QProcess dump;
        dump.setChildProcessModifier([] {
            const rlimit most{kMaxCoreBytes, kMaxCoreBytes};
            setrlimit(RLIMIT_FSIZE, &most);
        });
        dump.start(gcore, {"-o", prefix, QString::number(rpc.processId())});
        ASSERT_TRUE(dump.waitForFinished(60000));
        EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
        release->set_value();
        ASSERT_TRUE(rpc.waitForFinished(60000));
        EXPECT_EQ(rpc.exitCode(), 0) << rpc.readAllStandardError().toStdString();
        EXPECT_EQ(rpc.readAllStandardOutput().toStdString(), "held\n");

        QFile core(coreFile);
        ASSERT_TRUE(core.open(QIODevice::ReadOnly)) << coreFile.toStdString();
        const QByteArray bytes = core.readAll();
        core.close();
        // The core holds the process's memory: the procedure it waits for is there.
        EXPECT_NE(bytes.indexOf("ZZ HOLD"), -1);
        for (const std::string& code : {kAccess, kVerify}) {
            const std::vector<std::string> forms = Forms(code, server.Pad());
            const std::string encoded = Encrypt(code, server.Pad());  // the forms cover what is sent
            EXPECT_NE(std::find(forms.begin(), forms.end(), encoded.substr(1, encoded.size() - 2)), forms.end());
            const std::vector<std::string> found = Found(bytes, forms);
            EXPECT_TRUE(found.empty()) << "the core holds " << code << " as \"" << found.front() << "\" and "
                                       << found.size() - 1 << " more";
        }
        server.Stop();
    }
}

}  // namespace
