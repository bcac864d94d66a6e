#include "ProgramStart.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace orvel {

namespace {
ProgramStarter& Starter() {
    static ProgramStarter starter;
    return starter;
}

int RealStart(const ProgramStartRequest& req) {
    // The program is a file name in the file system's encoding.
    const QString program = QFile::decodeName(req.Program.c_str());
    if (program.isEmpty()) return 2;
    // A name with a folder must exist as a file; a bare name is looked up on the search path.
    const bool hasFolder = program.contains('/') || program.contains('\\');
    if (hasFolder ? !QFileInfo(program).isFile() : QStandardPaths::findExecutable(program).isEmpty())
        return 2;
    QStringList args;
    for (const auto& a : req.Arguments) args << QString::fromLocal8Bit(a.c_str());
    return QProcess::startDetached(program, args) ? 0 : 2;
}
} // namespace

int StartProgram(const std::string& program, const std::vector<std::string>& arguments, int showCode) {
    ProgramStartRequest req{program, arguments, showCode};
    return Starter() ? Starter()(req) : RealStart(req);
}

ProgramStarter SetProgramStarter(ProgramStarter starter) {
    ProgramStarter old = std::move(Starter());
    Starter() = std::move(starter);
    return old;
}

}  // namespace orvel
