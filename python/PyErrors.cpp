// The broker's failures as Python exceptions (see the header).
#include "PyErrors.h"

#include "RpcStatus.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orvel {

namespace {

// The classes, kept for the life of the process (they outlive every module object).
PyObject* gClasses[6] = {};

// Latin-1 gives each of the 256 byte values a character, so no server text can fail to decode; the
// new reference passes to the py::str.
py::str Latin1(const std::string& text) {
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

}  // namespace

// The exit status decides first; connectionGone counts only for a status without a case here,
// where it separates ConnectionError from the plain Error.
TPyErrorKind KindOf(const EBrokerError& e, bool connectionGone) {
    switch (StatusOf(e)) {
    case kExitUnknownHost:
    case kExitRefused:
    case kExitTlsHandshake:
    case kExitTlsCertificate:
        return TPyErrorKind::Connection;
    case kExitTimedOut:
        return TPyErrorKind::Timeout;
    case kExitSignonRefused:
        return TPyErrorKind::SignOnRefused;
    case kExitServerError:
        return TPyErrorKind::Server;
    case kExitContextRefused:
        return TPyErrorKind::ContextRefused;
    default:
        return connectionGone ? TPyErrorKind::Connection : TPyErrorKind::Error;
    }
}

void LoadErrorClasses() {
    // The exception classes must exist in the package by the time this runs: a missing name raises
    // here and the module does not load.
    const py::module_ package = py::module_::import("orvel");
    // In the order of TPyErrorKind, whose value is the index into gClasses: ContextRefused is 4
    // and Server 5 in both. A new kind needs its name at the same place and a larger array.
    const char* const names[] = {"Error", "ConnectionError", "TimeoutError", "SignOnRefused", "ContextRefused",
                                 "ServerError"};
    for (int i = 0; i < 6; ++i) {
        py::object cls = package.attr(names[i]);
        // release() hands over the reference without dropping it, so the class stays alive for the
        // raw pointer.
        gClasses[i] = cls.release().ptr();
    }
}

void RaisePyError(TPyErrorKind kind, const std::string& text, const std::string& action, std::optional<int> code,
                  const std::string& mnemonic) {
    const py::handle cls(gClasses[static_cast<int>(kind)]);
    const py::object error = cls(Latin1(text), Latin1(action), code ? py::object(py::int_(*code)) : py::object(py::none()),
                                 Latin1(mnemonic));
    // error_already_set takes the pending Python error into the C++ exception, so the error has to
    // be set before the throw, and the GIL held for both.
    PyErr_SetObject(cls.ptr(), error.ptr());
    throw py::error_already_set();
}

void RaiseBrokerError(const EBrokerError& e, const std::string& text, bool connectionGone) {
    RaisePyError(KindOf(e, connectionGone), text, e.Action, e.Code, e.Mnemonic);
}

}  // namespace orvel
