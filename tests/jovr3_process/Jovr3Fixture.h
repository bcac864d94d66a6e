// What the tests of the real JOVR3 program share: the simulated server's fixture with the demo
// doctor and patient 100, and the orvel-mserver program started with a fixture file.
#pragma once
#include "XDisplay.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

inline const char* const kJovr3Fixture = R"({
  "contexts": {"LUMQ JOVR3": ["LUMQDEMOG", "LUMQ ELIG MSG"]},
  "users": [{"duz": "101", "accessCode": "DOC1234", "verifyCode": "PASS1234!", "name": "SMITH,JOHN",
     "title": "PHYSICIAN", "service": "MEDICINE", "dtime": "300",
     "divisions": [{"ien": "1", "name": "SOUTH CLINIC", "id": "500", "default": true}], "contexts": ["LUMQ JOVR3"]}],
  "patients": {"100": {"NM": "DOE,JOHN A", "SSN": "123456789", "DOB": "2500101^JAN 1,1950", "L1": "12 MAIN ST #4 & 5",
     "CI": "SPRING FIELD", "ST": "IL", "ZP": "62701", "PN": "(555) 123/4567", "EL": "SC^^^^^^", "GP": "1",
     "ICN": "10V1"}}
})";

// The orvel-mserver program with the fixture; ended (and waited for) when this object goes.
struct ServerProgram {
    QProcess p;
    QString port;
    explicit ServerProgram(const QString& fixture) {
        p.start(BuildProgram("tools/mserver/orvel-mserver"), {"--port", "0", "--fixture", fixture});
        const QString prefix = "orvel-mserver listening on port";
        QElapsedTimer t;
        t.start();
        while (port.isEmpty() && t.elapsed() < 20000 && (p.canReadLine() || p.waitForReadyRead(200)))
            while (p.canReadLine()) {
                const QString line = QString::fromLocal8Bit(p.readLine()).trimmed();
                if (line.startsWith(prefix)) port = line.mid(prefix.size()).trimmed();
            }
    }
    ~ServerProgram() {
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
};
