"""Each kind of failure raises its exception, with the broker error's action, code, mnemonic and
text, and the broker goes on where it can."""
import pytest

import orvel
from conftest import CONTEXT, DOCTOR, GUEST


def test_a_port_where_nothing_listens_is_a_connection_error(refused_port):
    with orvel.Broker("127.0.0.1", refused_port) as b:
        with pytest.raises(orvel.ConnectionError) as e:
            b.sign_on(DOCTOR)
    assert (e.value.action, e.value.code, e.value.mnemonic) == ("connect", 10061, "WSAECONNREFUSED")
    assert "Function was: connect" in e.value.text
    assert str(e.value) == e.value.text


def test_tls_to_a_server_without_it_is_a_connection_error(server):
    with orvel.Broker("127.0.0.1", server.port, tls=True) as b:
        with pytest.raises(orvel.ConnectionError) as e:
            b.sign_on(DOCTOR)
    assert e.value.action.startswith("TLS")


def test_refused_sign_on_and_context(server):
    with orvel.Broker("127.0.0.1", server.port) as b:
        with pytest.raises(orvel.SignOnRefused) as e:
            b.sign_on(b"NOBODY;NOTHING1!")
        assert (e.value.code, e.value.mnemonic) == (20004, "Sign-on was not completed.")
        assert not b.connected
        # Another sign-on on the same broker may follow.
        b.sign_on(GUEST)
        with pytest.raises(orvel.ContextRefused) as e:
            b.create_context(CONTEXT)
        assert 'did not grant the application context "LUMQ JOVR3"' in e.value.text
        assert "does not have access to option" in e.value.text
        assert e.value.code is None
    with orvel.Broker("127.0.0.1", server.port) as b:
        with pytest.raises(orvel.SignOnRefused, match="No codes were given"):
            b.call("ZZ ECHO")


SERVER_FAULTS = [
    ("M error", ["--m-error", "<UNDEFINED>ZZ+1^ZZECHO"], "<UNDEFINED>ZZ+1^ZZECHO", 20002, "M Error - Use ^ZOTER"),
    ("refusal", ["--refuse", "Not with these codes."], "Error Returned", 0, ""),
    ("incomplete reads", ["--u411", "4"], "Repeated Incomplete Reads on the server", 20008,
     "Server unable to read input data correctly."),
]


@pytest.mark.parametrize("what,options,action,code,mnemonic", SERVER_FAULTS, ids=[f[0] for f in SERVER_FAULTS])
def test_the_servers_errors_are_server_errors_and_the_next_call_works(mserver, what, options, action, code, mnemonic):
    server = mserver(*options, "--fault-procedure", "ZZ ECHO", "--fault-calls", "2")
    with orvel.Broker("127.0.0.1", server.port) as b:
        b.sign_on(DOCTOR)
        b.create_context(CONTEXT)
        calls = [lambda: b.call("ZZ ECHO", "x"), lambda: list(b.stream("ZZ ECHO", "x"))]
        # The four answers "U411" are used up by the four sends of the first call.
        for call in calls[:1] if what == "incomplete reads" else calls:
            with pytest.raises(orvel.ServerError) as e:
                call()
            assert (e.value.action, e.value.code, e.value.mnemonic) == (action, code, mnemonic)
        assert b.call("ZZ ECHO", "x") == ['literal "x"']
        assert b.connected


def test_a_connection_lost_midway_is_a_connection_error_for_good(mserver):
    server = mserver("--close-mid-reply", "--fault-procedure", "ZZ BYTES")
    with orvel.Broker("127.0.0.1", server.port) as b:
        b.sign_on(DOCTOR)
        b.create_context(CONTEXT)
        with pytest.raises(orvel.ConnectionError) as e:
            b.call("ZZ BYTES", "100000")
        assert e.value.action == "connection lost"
        # The codes are gone: the broker does not sign on again, it says why.
        with pytest.raises(orvel.ConnectionError, match="connection lost"):
            b.call("ZZ ECHO", "x")
        assert not b.connected
