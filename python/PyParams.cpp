// The parameters of a call as Python gives them (see the header).
#include "PyParams.h"

#include "Trpcb.h"

#include <cstring>
#include <limits>

namespace py = pybind11;

namespace orvel {

namespace {

constexpr size_t kMostEntries = std::numeric_limits<uint16_t>::max();
// The length fields of values and subscripts have three digits.
constexpr size_t kMostValueBytes = 999;

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

std::string TypeName(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// A value or subscript within its length field.
std::string Value(py::handle text, const std::string& what) {
    std::string bytes = ServerBytes(text, what);
    if (bytes.size() > kMostValueBytes)
        Raise(PyExc_ValueError, what + ": " + std::to_string(bytes.size()) + " bytes, where at most " +
                                    std::to_string(kMostValueBytes) + " are sent");
    return bytes;
}

std::string Parameter(const std::string& procedure, size_t i) {
    return "parameter " + std::to_string(i + 1) + " of " + procedure;
}

void FillList(const std::string& what, py::handle value, TMult& mult) {
    if (!PyDict_Check(value.ptr()))
        Raise(PyExc_TypeError, what + ": the entries of a list are a dict of subscripts and values, not " + TypeName(value));
    const py::dict entries = py::reinterpret_borrow<py::dict>(value);
    if (entries.size() > kMostEntries)
        Raise(PyExc_ValueError, what + ": a list holds at most " + std::to_string(kMostEntries) + " entries, not " +
                                    std::to_string(entries.size()));
    for (const auto& [sub, val] : entries) {
        const std::string subscript = Value(sub, what + ", a subscript");
        if (subscript.empty()) Raise(PyExc_ValueError, what + ": a subscript is empty");
        const size_t before = mult.EntryCount();
        mult.SetFMultiple(subscript, Value(val, what + ", the value of " + py::repr(sub).cast<std::string>()));
        // The server tells no subscripts apart by letter case: one would replace the other.
        if (mult.EntryCount() == before)
            Raise(PyExc_ValueError, what + ": the subscript " + py::repr(sub).cast<std::string>() +
                                        " is one the list has already, in other letter case");
    }
}

void Fill(const std::string& what, py::handle value, TParamRecord& p, bool fallsBack) {
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr())) {
        p.PType = literal;
        p.Value = Value(value, what);
    } else if (PyDict_Check(value.ptr())) {
        p.PType = list;
        FillList(what, value, p.Mult());
    } else if (py::isinstance<TPyParam>(value)) {
        const TPyParam& marked = value.cast<const TPyParam&>();
        if (fallsBack && (marked.Type == global || marked.Type == empty || marked.Type == stream))
            Raise(PyExc_TypeError, what + ": orvel." + (marked.Type == global ? "Global" : marked.Type == empty ? "Empty" : "Stream") +
                                       " has no form in callback mode, to which this broker may fall back: make "
                                       "it with single_only=True");
        p.PType = marked.Type;
        if (marked.Type == global) FillList(what, marked.Value, p.Mult());
        else if (marked.Type == reference || marked.Type == stream) p.Value = Value(marked.Value, what);
    } else {
        Raise(PyExc_TypeError, what + ": " + TypeName(value) +
                                   " has no form in the protocol (give str or bytes, dict, orvel.Reference, "
                                   "orvel.Global, orvel.Stream, orvel.Empty or orvel.Undefined)");
    }
}

}  // namespace

std::string ServerBytes(py::handle text, const std::string& what) {
    std::string bytes;
    if (PyUnicode_Check(text.ptr())) {
        PyObject* latin1 = PyUnicode_AsLatin1String(text.ptr());
        if (!latin1) {
            PyErr_Clear();
            Raise(PyExc_ValueError, what + ": a character outside the server's code page (Latin-1)");
        }
        bytes.assign(PyBytes_AS_STRING(latin1), static_cast<size_t>(PyBytes_GET_SIZE(latin1)));
        Py_DECREF(latin1);
    } else if (PyBytes_Check(text.ptr())) {
        bytes.assign(PyBytes_AS_STRING(text.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(text.ptr())));
    } else if (PyByteArray_Check(text.ptr())) {
        bytes.assign(PyByteArray_AS_STRING(text.ptr()), static_cast<size_t>(PyByteArray_GET_SIZE(text.ptr())));
    } else {
        Raise(PyExc_TypeError, what + ": " + TypeName(text) + " is not a text (give str or bytes)");
    }
    if (std::memchr(bytes.data(), 0, bytes.size()))
        Raise(PyExc_ValueError, what + ": a zero byte, which no request can carry");
    return bytes;
}

std::string ProcedureName(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) Raise(PyExc_TypeError, "the procedure name is a str, not " + TypeName(name));
    std::string bytes = ServerBytes(name, "the procedure name");
    if (bytes.empty() || bytes.size() > TRemoteProcMax)
        Raise(PyExc_ValueError, "the procedure name has " + std::to_string(bytes.size()) + " bytes: from 1 to " +
                                    std::to_string(TRemoteProcMax) + " are sent");
    return bytes;
}

void FillParams(const std::string& procedure, const py::args& values, TParams& params, bool fallsBack) {
    params.Clear();
    if (values.size() > kMostEntries)
        Raise(PyExc_ValueError, "a call of " + procedure + " carries at most " + std::to_string(kMostEntries) +
                                    " parameters, not " + std::to_string(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        Fill(Parameter(procedure, i), values[i], params[static_cast<int>(i)], fallsBack);
}

void AddParamTypes(py::module_& m) {
    // The base of orvel.Reference, orvel.Global, orvel.Stream, orvel.Empty and orvel.Undefined
    // (orvel/__init__.py): the kind and the value.
    py::class_<TPyParam>(m, "_Param", "A parameter of a kind that a plain value does not tell.")
        .def(py::init([](int kind, py::object value) {
                 if (kind != reference && kind != global && kind != empty && kind != stream && kind != undefined)
                     Raise(PyExc_ValueError, "no parameter kind " + std::to_string(kind));
                 return TPyParam{static_cast<TParamType>(kind), std::move(value)};
             }),
             py::arg("kind"), py::arg("value") = py::none(), "_Param(kind, value=None)")
        .def_readonly("value", &TPyParam::Value, "The value (a text, or the dict of a global).");
    m.attr("_REFERENCE") = static_cast<int>(reference);
    m.attr("_GLOBAL") = static_cast<int>(global);
    m.attr("_EMPTY") = static_cast<int>(empty);
    m.attr("_STREAM") = static_cast<int>(stream);
    m.attr("_UNDEFINED") = static_cast<int>(undefined);
}

}  // namespace orvel
