// orvel._orvel: the broker from Python. orvel/__init__.py defines the exceptions and the
// parameter kinds and takes the rest from here. Every use of a broker runs on the thread that made
// it, under its lock, with the GIL released around every wait on the network.
#include "PyBroker.h"
#include "PyErrors.h"
#include "PyParams.h"

#include "OrvelVersion.h"
#include "RpcArgs.h"
#include "Secret.h"
#include "StringList.h"
#include "Wsockc.h"

#include <pybind11/pybind11.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace py = pybind11;
using namespace orvel;

namespace {

// Put in front of the server's own message by TUse::Raise when a sign-on is refused and no codes
// were ever handed in.
const char* const kNoCodesText =
    "No codes were given: the server asks for an access and a verify code (sign_on(codes) first).";

py::str Latin1(std::string_view text) {
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// What went wrong in the broker, kept while the GIL is released.
struct TFailure {
    // A copy, because the caught exception is gone by the time the GIL is back and the failure is
    // raised; null when the broker raised nothing.
    std::unique_ptr<EBrokerError> Broker;
    std::string Text;         // the message (RPCBError, with the login's text)
    bool Gone = false;        // the connection is not open and idle afterwards
    // Its what() text, raised as a plain orvel.Error without action, code or mnemonic.
    std::optional<std::string> Plain;  // an error that is not the broker's
};

// The broker's lock; while the keep-alive call holds it, it is waited for without the GIL, so
// that the other Python threads go on.
std::unique_lock<std::recursive_mutex> LockBroker(TPyBroker& b) {
    // Tried first without letting go of the GIL, since the lock is usually free. It is recursive,
    // so a thread that already holds it gets it again at once.
    std::unique_lock<std::recursive_mutex> lock(b.Lock(), std::try_to_lock);
    if (!lock.owns_lock()) {
        // When this scope ends the GIL is taken back with the broker's lock already held. Code
        // that blocked on the lock while holding the GIL could therefore deadlock with this
        // thread, which is why a wait for it goes through here or runs with the GIL released.
        py::gil_scoped_release nogil;
        lock.lock();
    }
    return lock;
}

// One use of the broker: checked (its thread, closed, lost), under its lock.
class TUse {
public:
    // A check that fails throws out of the constructor, and the lock, if already taken, is
    // released with the member. The thread check needs no lock because Home() is fixed when the
    // broker is made.
    explicit TUse(TPyBroker& b) : FB(b) {
        if (std::this_thread::get_id() != b.Home())
            RaisePyError(TPyErrorKind::Error, "This broker belongs to the thread that made it: make a broker in each "
                                              "thread (brokers on different threads work side by side).");
        FLock = LockBroker(b);
        // Closed comes before everything that reaches Broker(), which dereferences a pointer that
        // Close() has reset.
        if (b.Closed()) RaisePyError(TPyErrorKind::Error, "The broker is closed.");
        // The error kept from the lost connection is raised again on every later use; with true
        // for connectionGone, a status without a class of its own becomes ConnectionError.
        if (const EBrokerError* lost = b.Lost()) RaiseBrokerError(*lost, lost->Message, true);
        // Taken before the use runs: Used() compares it with the state afterwards to tell a
        // connection lost in this use from one that was never open.
        FWasConnected = b.Broker().Connected();
    }
    TPyBroker& B() { return FB; }
    TZUZIrezav& Broker() { return FB.Broker(); }

    // Runs f without the GIL; its failure is kept, not raised.
    template <class F> TFailure Try(F&& f) {
        // Plain C++ data, so it can be filled in while the GIL is released. For the same reason f
        // must not touch a Python object: what it needs is converted before, and what it yields is
        // converted after.
        TFailure failure;
        {
            py::gil_scoped_release nogil;
            try {
                f();
            } catch (const EBrokerError& e) {
                failure.Broker = std::make_unique<EBrokerError>(e);
                // The broker's RPCBError is preferred as the fuller message; the exception's own
                // text stands in when that is empty.
                failure.Text = Broker().RPCBError.empty() ? e.Message : Broker().RPCBError;
                // The socket's state is asked only while the broker is connected. A connection
                // that is still up but not in state Open counts as gone too.
                failure.Gone = !Broker().Connected() || Broker().PZKWinsock->State() != TConnectionState::Open;
            } catch (const std::exception& e) {
                failure.Plain = e.what();
            }
            // Still under the broker's lock and before anything is raised, so the idle time
            // restarts after failures as well. An error that is not the broker's is passed as null
            // and so does not mark the connection as lost.
            FB.Used(failure.Broker.get(), FWasConnected);
        }
        return failure;
    }
    // Needs the GIL, so it runs after Try has returned; it does nothing when the failure is empty.
    void Raise(const TFailure& f) {
        if (f.Broker) {
            std::string text = f.Text;
            // Only the text changes: the hint, a line break, then the server's message. The class,
            // action, code and mnemonic remain those of the broker error.
            if (KindOf(*f.Broker, f.Gone) == TPyErrorKind::SignOnRefused && !FB.CodesGiven())
                text = std::string(kNoCodesText) + "\n" + text;
            RaiseBrokerError(*f.Broker, text, f.Gone);
        }
        if (f.Plain) RaisePyError(TPyErrorKind::Error, *f.Plain);
    }
    // Returns only when f succeeded, so the lines after a Run can rely on its results.
    template <class F> void Run(F&& f) { Raise(Try(std::forward<F>(f))); }

    // The procedure and its parameters for the next call; nothing is sent while a stream is
    // being read, and a request that cannot be encoded raises before anything is sent.
    void Prepare(py::handle name, const py::args& params) {
        // Checked before the broker's parameters are touched, so a refused call leaves the open
        // stream's request as it was.
        if (FB.Stream())
            RaisePyError(TPyErrorKind::Error, "A stream of this broker is still being read: read it to its end or "
                                              "close it before the next call.");
        const std::string procedure = ProcedureName(name);
        TZUZIrezav& b = Broker();
        // The last argument is false for a broker made with single_only=True; it tells FillParams
        // whether the fallback to callback mode is open to this call.
        FillParams(procedure, params, b.Param(), b.IsBackwardCompatibleConnection());
        b.SetRemoteProcedure(procedure);
        // The request in the format of the connection (a first call connects in the single one).
        TPZKRequestEncoder encoder;
        // The mode is asked only of a connected broker; without a connection the check uses the
        // single format.
        const bool callback = b.Connected() && b.PZKWinsock->Mode() == TConnectionMode::Callback;
        try {
            // Encoded to be checked only; it may carry encoded codes, so it is wiped.
            std::string request = callback ? encoder.BuildPar1(procedure, b.RpcVersion(), &b.Param())
                                           : encoder.BuildPar(procedure, b.RpcVersion(), &b.Param());
            WipeString(request);
        } catch (const Exception& e) {
            // The refused call's parameters are dropped, so that none of them stays in the broker
            // after the ValueError.
            b.Param().Clear();
            PyErr_SetString(PyExc_ValueError, ("a call of " + procedure + ": " + e.Message).c_str());
            throw py::error_already_set();
        }
    }

private:
    TPyBroker& FB;
    // Held until the TUse goes, which is at the end of the Python call: the keep-alive cannot slip
    // in between preparing a request and sending it, or between a call and the reading of its
    // RPCBError.
    std::unique_lock<std::recursive_mutex> FLock;
    bool FWasConnected = false;
};

// The codes of sign_on: bytes (or a bytearray, which is wiped) as a codes file's first line, or
// a codes file named by a path object.
TSecret CodesOf(py::handle codes) {
    TSecret line;
    // A str would be refused further down anyway, as it is neither a buffer nor a path object; it
    // is caught first so that the message can say why.
    if (PyUnicode_Check(codes.ptr())) {
        PyErr_SetString(PyExc_TypeError,
                        "codes are not taken as a str: a str cannot be wiped from memory, and the interpreter may "
                        "keep copies of it; give bytes or a bytearray (which is wiped after use), or the path of "
                        "a codes file as a pathlib.Path");
        throw py::error_already_set();
    }
    try {
        // Any object with the buffer protocol is taken here, not only bytes and bytearray; whether
        // it is wiped depends on its being writable.
        if (PyObject_CheckBuffer(codes.ptr())) {
            Py_buffer view;
            if (PyObject_GetBuffer(codes.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
            const char* p = static_cast<const char*>(view.buf);
            const size_t size = static_cast<size_t>(view.len);
            const void* lf = std::memchr(p, '\n', size);
            // Takes the bytes before the first line feed, or all of them without one: from
            // b"a;b\nrest" the line feed at offset 3 leaves "a;b". The cap is one byte above the
            // limit, so that an overlong line stays longer than kMaxCodesLine instead of being cut
            // to a length that would pass for a valid one.
            line.Assign(std::string_view(p, std::min(lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : size,
                                                     kMaxCodesLine + 1)));
            // The whole buffer is wiped, not just the first line, and before PrepareCodesLine can
            // refuse the line. A read-only buffer such as bytes must not be written to: Python
            // treats it as immutable and may share it.
            if (!view.readonly) WipeBytes(view.buf, size);
            PyBuffer_Release(&view);
            PrepareCodesLine(line, "the codes");
        } else if (PyObject_HasAttrString(codes.ptr(), "__fspath__")) {
            // PyOS_FSPath returns a new reference, or null with the Python error already set,
            // which is then passed on as it is.
            const py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(codes.ptr()));
            if (!path) throw py::error_already_set();
            const std::string file = path.cast<std::string>();  // str or bytes
            line = ReadAccessVerify(file);
        } else {
            PyErr_SetString(PyExc_TypeError, (std::string("codes are bytes, a bytearray or a pathlib.Path, not ") +
                                              Py_TYPE(codes.ptr())->tp_name)
                                                 .c_str());
            throw py::error_already_set();
        }
    } catch (const RpcUsageError& e) {
        // Codes that are wrong in themselves become ValueError, and codes that could not be
        // obtained become OSError, so a Python caller can tell the two apart.
        PyErr_SetString(PyExc_ValueError, e.Message.c_str());
        throw py::error_already_set();
    } catch (const RpcCodesError& e) {
        PyErr_SetString(PyExc_OSError, e.Message.c_str());
        throw py::error_already_set();
    }
    return line;
}

// The lines of a reply, read through its stream (Broker.stream()).
class TPyLines {
public:
    // The shared pointer keeps the broker alive as long as the iterator exists, even when the
    // Python program has dropped its own reference to the broker.
    TPyLines(std::shared_ptr<TPyBroker> broker, uint64_t id) : FBroker(std::move(broker)), FId(id) {}
    // Runs when Python drops the iterator, possibly after the broker was closed. Close() therefore
    // takes the bare lock instead of a TUse, whose checks would throw out of a destructor.
    ~TPyLines() { Close(); }
    TPyLines(const TPyLines&) = delete;
    TPyLines& operator=(const TPyLines&) = delete;

    // Hands out the lines already complete in the splitter first and reads from the network only
    // when there is none. One call may thus read several pieces, and one piece may serve several
    // calls.
    py::str Next() {
        // Once ended, by the reply's end, a failure or close(), the iterator keeps answering
        // StopIteration without touching the broker, as Python asks of iterators.
        if (FEnded) throw py::stop_iteration();
        TUse use(*FBroker);
        for (std::string_view line;;) {
            // Both tests are needed: closing a stream leaves StreamId() unchanged and only empties
            // Stream(), while a newer stream fills Stream() again under a higher id.
            if (FBroker->StreamId() != FId || !FBroker->Stream())
                RaisePyError(TPyErrorKind::Error, "The stream was closed.");
            if (FSplitter.Next(line)) return Latin1(line);
            std::string_view piece;
            bool more = false;
            // more stays false when Next throws, so an error and the regular end of the reply both
            // leave the loop's reading part and are told apart below.
            const TFailure failure = use.Try([&] { more = FBroker->Stream()->Next(piece); });
            if (more) {
                // The splitter keeps an unfinished line until the next piece completes it, so a
                // line may span pieces.
                FSplitter.Feed(piece);
                continue;
            }
            // Has to be worked out before CloseStream, which destroys the stream that Failure() is
            // asked of.
            const bool failed = failure.Broker || failure.Plain || FBroker->Stream()->Failure();
            // Set before anything is raised: after the error, a further next() gets StopIteration
            // instead of reading again.
            FEnded = true;
            FBroker->CloseStream(FId);
            // A caught error is raised with its own details; the general message below is reached
            // only when the stream reports a failure without having thrown.
            use.Raise(failure);
            if (failed) RaisePyError(TPyErrorKind::Error, "The reply was cut off.");
            // A last line without its line end is handed out only after the failure checks, so a
            // line cut off midway is not passed off as a whole one. The next call then finds
            // FEnded set and stops.
            if (FSplitter.Finish(line)) return Latin1(line);
            throw py::stop_iteration();
        }
    }

    // Leaves the stream: the rest of the reply is read away by the broker's next call.
    void Close() {
        // Makes close() followed by the destructor, or a close after the last line, do nothing.
        if (FEnded) return;
        FEnded = true;
        const auto lock = LockBroker(*FBroker);
        // The id guards a newer stream: CloseStream ignores an id that is not the current one, and
        // also a stream that went with its broker.
        FBroker->CloseStream(FId);
    }

private:
    std::shared_ptr<TPyBroker> FBroker;
    uint64_t FId;
    // Carries the incomplete end of a piece from one Next() to another.
    TLineSplitter FSplitter;
    bool FEnded = false;
};

// None leaves the option empty, so the broker's own limit applies.
std::optional<int> TimeOut(const py::object& timeout) {
    if (timeout.is_none()) return std::nullopt;
    if (!PyLong_Check(timeout.ptr()) && !PyFloat_Check(timeout.ptr())) {
        PyErr_SetString(PyExc_TypeError, "timeout is a number of seconds");
        throw py::error_already_set();
    }
    const double seconds = timeout.cast<double>();
    // Written as a negated comparison so that NaN is refused too: every comparison with NaN is
    // false.
    if (!(seconds > 0) || seconds > 86400) {
        PyErr_SetString(PyExc_ValueError, "timeout is a number of seconds above 0 and at most 86400");
        throw py::error_already_set();
    }
    // Rounded up, so that a fraction never becomes a limit of 0: 0.2 gives 1 and 30.5 gives 31.
    // The upper bound above keeps the result well inside an int.
    return static_cast<int>(std::ceil(seconds));
}

// Checks the Python arguments one by one and makes the broker from them. An option left at None
// stays empty, which leaves the machine's setting in force.
std::shared_ptr<TPyBroker> MakeBroker(const py::object& server, const py::object& port, bool tls,
                                      const py::object& caFile, const py::object& timeout) {
    TPyBrokerOptions o;
    if (!server.is_none()) {
        o.Server = ServerBytes(server, "server");
        if (o.Server->empty() || o.Server->size() > TShortTextMax) {
            PyErr_SetString(PyExc_ValueError, "server is a host name or address of 1 to 255 bytes");
            throw py::error_already_set();
        }
    }
    if (!port.is_none()) {
        // bool is a subclass of int in Python, so without the second test port=True would be taken
        // as port 1.
        if (!PyLong_Check(port.ptr()) || PyBool_Check(port.ptr())) {
            PyErr_SetString(PyExc_TypeError, "port is a whole number");
            throw py::error_already_set();
        }
        const long long p = PyLong_AsLongLong(port.ptr());
        // -1 is both a possible value and the sign of a failed conversion, so the pending error
        // tells them apart. A number too large for a long long lands here as well and gets the
        // same ValueError as 0 or 65536.
        if ((p == -1 && PyErr_Occurred()) || p < 1 || p > 65535) {
            // Drops the OverflowError of the conversion before the ValueError replaces it; without
            // a pending error it does nothing.
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError, "port is a whole number from 1 to 65535");
            throw py::error_already_set();
        }
        o.Port = static_cast<int>(p);
    }
    o.Tls = tls;
    if (!caFile.is_none()) {
        // Accepts a str, bytes or a path object; anything else leaves Python's own TypeError set.
        const py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(caFile.ptr()));
        if (!path) throw py::error_already_set();
        o.CAFile = path.cast<std::string>();
    }
    o.TimeOut = TimeOut(timeout);
    try {
        return std::make_shared<TPyBroker>(o);
    } catch (const std::exception& e) {
        RaisePyError(TPyErrorKind::Error, e.what());  // a setting that cannot be used
    }
}

const char* const kBrokerDoc = R"(Broker(server=None, port=None, *, tls=False, ca_file=None, timeout=None, single_only=False)

A connection to an M server's broker listener, for the calls of one thread.

    with orvel.Broker("ms.example.org", 9200, tls=True) as b:
        b.sign_on(pathlib.Path("~/.orvel-codes").expanduser())
        b.create_context("LUMQ JOVR3")
        lines = b.call("LUMQDEMOG", "100")

server and port default to the machine's settings (Server, ListenerPort). tls=True
encrypts the connection whatever the TLS setting says; tls=False leaves the setting in
force (a machine that requires TLS is never talked to in the clear). ca_file names the CAs
to trust (PEM) instead of the TLSCAFile setting, and implies tls. timeout is the time limit
of each call in seconds (the broker's smallest is 30). single_only=True makes no fallback to
callback mode, which a Global, Empty or Stream parameter needs.

The connection opens at sign_on() (or at the first call to a server that signs every client
on itself) and closes at the end of the with block or at close(). A broker belongs to the
thread that made it: threads with a broker each run side by side, the GIL released while
they wait for the network. While it is idle and connected, a thread of its own sends the
keep-alive call at the interval the server asks for.

Failures raise orvel.Error or one of its classes, with action, code, mnemonic and text.)";

}  // namespace

PYBIND11_MODULE(_orvel, m) {
    m.doc() = "The ORVEL broker (the compiled part of the package orvel).";
    // Each docstring begins with its own signature, in Python's terms.
    py::options options;
    // Holds for the definitions made while options is in scope, which is the rest of this
    // function.
    options.disable_function_signatures();
    m.attr("__version__") = ORVEL_VERSION;
    // Before any binding can be called: RaisePyError looks its class up in the table that this
    // fills.
    LoadErrorClasses();
    AddParamTypes(m);
    m.def("_stop_keepalives", [] {
        // Ending a keep-alive thread joins it, which may mean waiting for its call on the network
        // to finish; the other Python threads go on meanwhile.
        py::gil_scoped_release nogil;
        TPyBroker::StopAllKeepAlives();
    });

    // Bound without a constructor, so Python code gets a Lines object from Broker.stream() and
    // cannot make one itself.
    py::class_<TPyLines>(m, "Lines", "The lines of a reply read as a stream (Broker.stream()).")
        .def("__iter__", [](py::object self) { return self; }, "__iter__() -> Lines")
        .def("__next__", &TPyLines::Next, "__next__() -> str\n\nThe next line of the reply.")
        .def("close", &TPyLines::Close,
             "close() -> None\n\nLeaves the stream before its end; the rest of the reply is read away by the "
             "broker's next call.");

    // Held by shared_ptr because a Lines object shares the ownership of its broker with the Python
    // object.
    py::class_<TPyBroker, std::shared_ptr<TPyBroker>>(m, "Broker", kBrokerDoc)
        .def(py::init([](const py::object& server, const py::object& port, bool tls, const py::object& caFile,
                         const py::object& timeout, bool singleOnly) {
                 auto b = MakeBroker(server, port, tls, caFile, timeout);
                 // single_only is the inverse of the broker's flag; Prepare reads the same flag
                 // back for FillParams.
                 b->Broker().SetIsBackwardCompatibleConnection(!singleOnly);
                 return b;
             }),
             py::arg("server") = py::none(), py::arg("port") = py::none(), py::kw_only(), py::arg("tls") = false,
             py::arg("ca_file") = py::none(), py::arg("timeout") = py::none(), py::arg("single_only") = false,
             "__init__(server=None, port=None, *, tls=False, ca_file=None, timeout=None, single_only=False)")
        .def("__enter__", [](py::object self) { return self; }, "__enter__() -> Broker")
        .def(
            "__exit__",
            [](TPyBroker& b, py::args) {
                // Close() joins the keep-alive thread and talks to the server, so it runs without
                // the GIL. It takes the lock itself and goes past TUse, so a broker that is lost
                // or closed already can still leave its with block without an error.
                py::gil_scoped_release nogil;
                b.Close();
                // False tells Python to let an exception from the with block go on.
                return false;
            },
            "__exit__(*exc) -> False\n\nCloses the broker (close()).")
        .def(
            "close",
            [](TPyBroker& b) {
                // As in __exit__, without TUse: a second close finds no broker left to disconnect
                // and raises nothing.
                py::gil_scoped_release nogil;
                b.Close();
            },
            "close() -> None\n\nDisconnects (the closing exchange with the server) and closes the broker; using "
            "it afterwards raises orvel.Error. Closing twice does nothing.")
        .def(
            "sign_on",
            [](TPyBroker& b, py::handle codes, const py::object& division) {
                TUse use(b);
                // Asked before the codes are taken, so a broker that is already connected does not
                // open a codes file for nothing.
                if (use.Broker().Connected()) RaisePyError(TPyErrorKind::Error, "The broker is signed on already.");
                TSecret line = CodesOf(codes);
                // Converted here because the lambda below runs without the GIL and may use only
                // C++ values.
                const std::string div = division.is_none() ? std::string() : ServerBytes(division, "division");
                // The codes are moved, not copied, into SignOn, which clears them once the broker
                // has them and clears the broker's own after the attempt, whether it succeeded or
                // threw.
                use.Run([&] { b.SignOn(std::move(line), div); });
            },
            py::arg("codes"), py::arg("division") = py::none(),
            R"(sign_on(codes, division=None) -> None

Connects and signs on with the codes "access;verify".

codes: bytes or a bytearray (the first line; a bytearray is wiped after use), or a
pathlib.Path of a codes file, whose first line holds them and which only its owner may
read (chmod 600). A str is refused: it cannot be wiped. The codes go to the server in
upper case, as the sign-on window sends them, and no copy of them is kept.
division: the division to choose when the user has several.
Raises SignOnRefused, ConnectionError, TimeoutError.)")
        .def(
            "create_context",
            [](TPyBroker& b, py::handle name) {
                TUse use(b);
                const std::string context = ServerBytes(name, "the context name");
                // A refusal can arrive in two ways: as a broker error, which Run raises, or as a
                // plain false from CreateContext, which is turned into ContextRefused below with
                // code None.
                bool granted = false;
                use.Run([&] { granted = use.Broker().CreateContext(context); });
                if (!granted) {
                    std::string text = "The server did not grant the application context \"" + context + "\".";
                    if (!use.Broker().RPCBError.empty()) text += "\n" + use.Broker().RPCBError;
                    RaisePyError(TPyErrorKind::ContextRefused, text);
                }
            },
            py::arg("name"),
            "create_context(name) -> None\n\nCreates the application context (\"LUMQ JOVR3\"), in which the calls "
            "that follow run. Raises ContextRefused when the server does not grant it.")
        .def(
            "call",
            [](TPyBroker& b, py::handle name, const py::args& params, bool raw) -> py::object {
                TUse use(b);
                use.Prepare(name, params);
                TByteBuffer data;
                // The reply is received into a C++ buffer without the GIL; the Python objects are
                // built from it afterwards.
                use.Run([&] { data = use.Broker().CallData(); });
                if (raw) return py::bytes(data.Data(), data.Size());
                py::list lines;
                TLineSplitter splitter;
                splitter.Feed(data.View());
                std::string_view line;
                while (splitter.Next(line)) lines.append(Latin1(line));
                // The last line of a reply that does not close it with a line end; without this it
                // would be missing from the list.
                if (splitter.Finish(line)) lines.append(Latin1(line));
                return lines;
            },
            py::arg("name"), py::kw_only(), py::arg("raw") = false,
            R"(call(name, *params, raw=False) -> list[str] | bytes

Calls the remote procedure name with the parameters in order: a str (or bytes) is a
literal, a dict a list of subscripts and values in its order, orvel.Reference,
orvel.Global, orvel.Stream, orvel.Empty and orvel.Undefined the other kinds. Returns the
reply's lines (the server's Latin-1 decoded), or with raw=True the reply's bytes as
received. A parameter of another type raises TypeError, one the request cannot carry
ValueError, before anything is sent; failures raise ServerError, ConnectionError,
TimeoutError or Error.)")
        .def(
            "stream",
            [](std::shared_ptr<TPyBroker> b, py::handle name, const py::args& params) {
                TUse use(*b);
                use.Prepare(name, params);
                uint64_t id = 0;
                // When the stream cannot be opened this raises, and no iterator is made. Ids count
                // up from 1, so the initial 0 names no stream.
                use.Run([&] { id = b->OpenStream(); });
                // The lock goes when this returns, and each next() takes it anew; between them the
                // open stream itself keeps the keep-alive quiet and makes Prepare refuse other
                // calls.
                return std::make_unique<TPyLines>(b, id);
            },
            py::arg("name"),
            R"(stream(name, *params) -> iterator of str

Calls as call() does and yields the reply's lines as they arrive, in constant memory,
however large the reply. A reply cut off midway raises its error; it is never taken for a
whole one. No other call goes out while the stream is being read; leaving it early
(close(), or dropping the iterator) has the rest read away by the next call.)")
        .def_property_readonly(
            "connected",
            [](TPyBroker& b) {
                // The bare lock instead of a TUse, so that the question may come from any thread
                // and a lost connection answers False instead of raising its error.
                const auto lock = LockBroker(b);
                if (b.Closed()) RaisePyError(TPyErrorKind::Error, "The broker is closed.");
                return !b.Lost() && b.Broker().Connected();
            },
            "Whether the broker is connected and signed on (bool).")
        .def("__repr__", [](TPyBroker& b) -> std::string {
            // Also without TUse: a repr should work in a debugger or a log whatever state the
            // broker is in. Closed is tested first because Broker() has nothing to refer to
            // afterwards.
            const auto lock = LockBroker(b);
            if (b.Closed()) return std::string("<orvel.Broker, closed>");
            TZUZIrezav& broker = b.Broker();
            return "<orvel.Broker " + broker.Server() + ":" + std::to_string(broker.ListenerPort()) +
                   (broker.Connected() ? ", connected>" : ", not connected>");
        });
    // Python then shows the classes as orvel.Broker and orvel.Lines, the names under which
    // programs use them, instead of those of the compiled module.
    m.attr("Broker").attr("__module__") = "orvel";
    m.attr("Lines").attr("__module__") = "orvel";
}
