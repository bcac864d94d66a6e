#include "ProgramGuard.h"

#include "FailureLog.h"
#include "FailureNotice.h"
#include "MessageBox.h"
#include "ProgramIcon.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace orvel {

std::string ExceptionText(std::exception_ptr e) {
    try {
        // std::bad_alloc is itself a std::exception, so it is caught first. A null e must not come
        // in here.
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

void ReportFatalException(const std::string& program, std::exception_ptr e) {
    const std::string text = ExceptionText(e);
    std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
    std::fflush(stderr);
    TFailureRecord record;
    record.Text = text;
    record.ExitStatus = 1;
    const std::string where = SayWhereToLook("", 0, LogFailure(record));
    if (!QCoreApplication::instance()) return;
    try {
        ShowMessageBox(where.empty() ? text : text + "\r\n\r\n" + where, program, mbOK, TMsgKind::Error);
    } catch (...) {
        // Standard error has it already.
    }
}

TProgramApplication::TProgramApplication(int& argc, char** argv, const char* program, const char* desktopFileName)
    : QApplication(argc, argv), FProgram(program) {
    SetProgramIdentity(desktopFileName);
}

bool TProgramApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The state the handler left is unknown: report and end here, before Qt's own code or
        // a destructor runs on it.
        ReportFatalException(FProgram, std::current_exception());
        // _Exit runs no destructors and need not flush the streams, so that is done first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

void LogWindowNotMade(const std::exception& e) {
    TFailureRecord record;
    record.Text = e.what();
    record.ExitStatus = Application().ExitCode;
    LogFailure(record);
}

int RunGuarded(const std::string& program, const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        ReportFatalException(program, std::current_exception());
        return 1;
    }
}

}  // namespace orvel
