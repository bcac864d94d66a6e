"""The ORVEL broker from Python: sign on to an M server and call its remote procedures.

    import pathlib
    import orvel

    with orvel.Broker("ms.example.org", 9200, tls=True) as b:
        b.sign_on(pathlib.Path("~/.orvel-codes").expanduser())
        b.create_context("LUMQ JOVR3")
        for line in b.call("LUMQDEMOG", "100"):
            print(line)
        for line in b.stream("ZZ REPORT", {"from": "3240101"}):
            ...

Failures raise orvel.Error or one of its classes (ConnectionError, TimeoutError,
SignOnRefused, ContextRefused, ServerError), each with action, code, mnemonic and text.
"""

import atexit as _atexit


class Error(Exception):
    """A failure of the broker.

    text: the message; action: what was being done ("recv", "connect", the server's M
    error, ...); code: the broker's code (10060, 20002, ...) or None; mnemonic: the code's
    name ("WSAETIMEDOUT", ...). The texts are the server's bytes read as Latin-1.
    """

    def __init__(self, text, action="", code=None, mnemonic=""):
        super().__init__(text)
        self.text = text
        self.action = action
        self.code = code
        self.mnemonic = mnemonic


class ConnectionError(Error):
    """The server could not be reached (unknown host, refused, no route, TLS), or the
    connection broke; after a sign-on with codes a lost connection is not made again: make a
    new Broker."""


class TimeoutError(Error):
    """The server did not answer within the time limit; the next call reads the late reply
    away first."""


class SignOnRefused(Error):
    """The server did not sign the user on (also: no codes were given)."""


class ContextRefused(Error):
    """The server did not grant the application context."""


class ServerError(Error):
    """The server answered the call with an error: an M error, a refusal, or a request it
    could not read."""


from ._orvel import Broker, Lines, _Param, __version__  # noqa: E402  (the exceptions come first)
from . import _orvel  # noqa: E402


class Reference(_Param):
    """A parameter sent as a reference: the name of a variable on the server."""

    def __init__(self, value):
        super().__init__(_orvel._REFERENCE, value)


class Global(_Param):
    """A parameter sent as a global: the subscripts and values of a dict in its order, as a
    dict parameter is, but marked as a global. Needs Broker(single_only=True)."""

    def __init__(self, entries):
        super().__init__(_orvel._GLOBAL, entries)


class Stream(_Param):
    """A parameter sent as a stream. Needs Broker(single_only=True)."""

    def __init__(self, value):
        super().__init__(_orvel._STREAM, value)


class Empty(_Param):
    """A parameter of the kind empty: nothing but its kind is sent. Needs
    Broker(single_only=True)."""

    def __init__(self):
        super().__init__(_orvel._EMPTY)


class Undefined(_Param):
    """A slot that is skipped: nothing of it is sent."""

    def __init__(self):
        super().__init__(_orvel._UNDEFINED)


# The keep-alive threads end before the interpreter does.
_atexit.register(_orvel._stop_keepalives)

__all__ = ["Broker", "Lines", "Error", "ConnectionError", "TimeoutError", "SignOnRefused", "ContextRefused",
           "ServerError", "Reference", "Global", "Stream", "Empty", "Undefined", "__version__"]
