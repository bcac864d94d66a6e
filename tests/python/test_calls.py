"""Signing on and calls of every parameter kind through orvel.Broker, against orvel-mserver; the
bad input refused before anything is sent."""
import pathlib

import pytest

import orvel
from conftest import CONTEXT, DOCTOR, demo_fixture


def signed_on(server, **options):
    b = orvel.Broker("127.0.0.1", server.port, **options)
    b.sign_on(DOCTOR)
    b.create_context(CONTEXT)
    return b


@pytest.mark.parametrize("what", ["bytes", "bytearray", "memoryview", "lower case with a line end", "file"])
def test_sign_on_takes_the_codes_in_every_form(server, tmp_path, what):
    codes = {
        "bytes": DOCTOR,
        "bytearray": bytearray(DOCTOR),
        "memoryview": memoryview(bytearray(DOCTOR)),
        "lower case with a line end": DOCTOR.lower() + b"\r\nsecond line",
        "file": tmp_path / "codes",
    }[what]
    if what == "file":
        codes.write_bytes(DOCTOR + b"\n")
        codes.chmod(0o600)
    with orvel.Broker("127.0.0.1", server.port) as b:
        assert not b.connected
        b.sign_on(codes)
        assert b.connected
        b.create_context(CONTEXT)
        assert b.call("ZZ ECHO", "x") == ['literal "x"']
    if what == "bytearray":
        assert codes == bytearray(len(DOCTOR))  # wiped


def test_codes_that_cannot_be_used_are_refused_before_connecting(server, tmp_path):
    readable = tmp_path / "codes"
    readable.write_bytes(DOCTOR)
    readable.chmod(0o644)
    with orvel.Broker("127.0.0.1", server.port) as b:
        with pytest.raises(TypeError, match="a str cannot be wiped"):
            b.sign_on(DOCTOR.decode())
        with pytest.raises(OSError, match="can be read by others"):
            b.sign_on(readable)
        with pytest.raises(ValueError, match='must hold access code, ";" and verify code'):
            b.sign_on(b"no separator")
        with pytest.raises(TypeError, match="not int"):
            b.sign_on(1234)
        assert not b.connected
    assert server.calls("KVY AV CODE") == 0


def test_every_parameter_kind_reaches_the_server_in_order(server):
    with signed_on(server, single_only=True) as b:
        lines = b.call("ZZ ECHO", "lit", b"by\xe9tes", {"b": "2", "a": "1", "c": ""}, orvel.Global({"g": "v"}),
                       orvel.Reference("R"), orvel.Empty(), orvel.Stream("s t"), orvel.Undefined(), "\xe9t\xe9")
    assert lines == [
        'literal "lit"',
        'literal "by\\xE9tes"',
        'list "" "b"="2" "a"="1" "c"="\\x01"',
        'global "" "g"="v"',
        'reference "R"',
        'empty ""',
        'stream "s t"',
        'literal "\\xE9t\\xE9"',
    ]


def test_replies_as_lines_of_latin1_or_as_bytes(mserver):
    fixture = demo_fixture()
    fixture["patients"]["100"]["NM"] = "M\u00dcLLER,J\u00dcRGEN"
    server = mserver(fixture=fixture)
    with signed_on(server) as b:
        assert "M\u00dcLLER,J\u00dcRGEN" in b.call("LUMQDEMOG", "100")
        assert b"\r\nM\xdcLLER,J\xdcRGEN\r\n" in b.call("LUMQDEMOG", "100", raw=True)
        assert b.call("ZZ ECHO", "a", "b", raw=True) == b'literal "a"\r\nliteral "b"\r\n'
        assert b.call("ZZ ECHO") == []
        assert b.call("ZZ BYTES", "9", "4") == ["AA", "BB", "C"]


BAD = [
    ("a float", (3.5,), TypeError, "parameter 1 of ZZ ECHO: float has no form in the protocol"),
    ("None", ("x", None), TypeError, "parameter 2 of ZZ ECHO: NoneType has no form"),
    ("a list", ([1, 2],), TypeError, "list has no form"),
    ("an int in a dict", ({"a": 1},), TypeError, "is not a text"),
    ("a Global without single_only", (orvel.Global({"a": "1"}),), TypeError, "orvel.Global has no form in callback mode"),
    ("a value over 999 bytes", ("x" * 1000,), ValueError, "parameter 1 of ZZ ECHO: 1000 bytes, where at most 999"),
    ("a subscript over 999 bytes", ({"s" * 1000: "v"},), ValueError, "a subscript: 1000 bytes"),
    ("a character outside Latin-1", ("\u20ac",), ValueError, "outside the server's code page"),
    ("a zero byte", ("a\0b",), ValueError, "a zero byte"),
    ("an empty subscript", ({"": "v"},), ValueError, "a subscript is empty"),
    ("subscripts in two letter cases", ({"ab": "1", "AB": "2"},), ValueError, "in other letter case"),
]


@pytest.mark.parametrize("what,params,error,message", BAD, ids=[b[0] for b in BAD])
def test_bad_parameters_raise_before_anything_is_sent(server, what, params, error, message):
    with signed_on(server) as b:
        before = server.calls("ZZ ECHO")
        with pytest.raises(error, match=message):
            b.call("ZZ ECHO", *params)
        with pytest.raises(error, match=message):
            b.stream("ZZ ECHO", *params)
        assert server.calls("ZZ ECHO") == before
        assert b.call("ZZ ECHO", "after") == ['literal "after"']


def test_bad_names_and_options(server):
    with signed_on(server) as b:
        with pytest.raises(ValueError, match="from 1 to 100 are sent"):
            b.call("Z" * 101)
        with pytest.raises(ValueError, match="from 1 to 100 are sent"):
            b.call("")
        with pytest.raises(TypeError, match="procedure name is a str"):
            b.call(b"ZZ ECHO")
    for args, kwargs, error in [((None, 0), {}, ValueError), ((None, 65536), {}, ValueError), ((None, "9200"), {}, TypeError),
                                (("x" * 256,), {}, ValueError), ((), {"timeout": 0}, ValueError),
                                ((), {"timeout": "30"}, TypeError)]:
        with pytest.raises(error):
            orvel.Broker(*args, **kwargs)


def test_a_closed_broker_raises_and_never_crashes(server):
    b = signed_on(server)
    lines = b.stream("ZZ BYTES", "1000000")
    next(lines)
    b.close()
    b.close()
    for use in [lambda: b.call("ZZ ECHO"), lambda: b.sign_on(DOCTOR), lambda: b.create_context(CONTEXT),
                lambda: b.stream("ZZ ECHO"), lambda: b.connected, lambda: next(lines)]:
        with pytest.raises(orvel.Error, match="closed"):
            use()
    assert "closed" in repr(b)
    with orvel.Broker("127.0.0.1", server.port) as c:
        pass
    with pytest.raises(orvel.Error, match="The broker is closed"):
        c.call("ZZ ECHO")


def test_help_and_stubs_describe_the_package():
    doc = orvel.Broker.__doc__
    assert doc.startswith("Broker(server=None, port=None, *, tls=False")
    for name in ["sign_on", "create_context", "call", "stream", "close"]:
        assert getattr(orvel.Broker, name).__doc__.startswith(name + "(")
    stubs = pathlib.Path(orvel.__file__).with_name("__init__.pyi").read_text()
    for name in orvel.__all__:
        if name != "__version__":
            assert "class " + name in stubs, name
    assert pathlib.Path(orvel.__file__).with_name("py.typed").exists()
    assert issubclass(orvel.ConnectionError, orvel.Error) and issubclass(orvel.ServerError, orvel.Error)


def test_a_callback_connection_refuses_what_its_format_cannot_carry(mserver):
    # The listener speaks callback mode only: the broker falls back to it, whose length fields
    # hold the kind of a value too.
    server = mserver("--callback-only")
    with signed_on(server) as b:
        assert b.call("ZZ ECHO", "x" * 998) == ['literal "%s"' % ("x" * 998)]
        before = server.calls("ZZ ECHO")
        with pytest.raises(ValueError, match="a call of ZZ ECHO: In generation of message to server"):
            b.call("ZZ ECHO", "x" * 999)
        assert server.calls("ZZ ECHO") == before
