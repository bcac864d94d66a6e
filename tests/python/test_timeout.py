"""A call that the server answers after the time limit raises TimeoutError; the late reply is read
away by the next call, which works. (The broker's smallest limit is 30 seconds: this test waits
that long.)"""
import pytest

import orvel
from conftest import CONTEXT, DOCTOR


def test_a_late_reply_is_a_timeout_and_the_next_call_works(mserver):
    server = mserver("--delay", "31000", "--fault-procedure", "ZZ ECHO", "--fault-calls", "1")
    with orvel.Broker("127.0.0.1", server.port, timeout=30) as b:
        b.sign_on(DOCTOR)
        b.create_context(CONTEXT)
        with pytest.raises(orvel.TimeoutError) as e:
            b.call("ZZ ECHO", "late")
        assert (e.value.action, e.value.code, e.value.mnemonic) == ("recv", 10060, "WSAETIMEDOUT")
        assert b.connected
        assert b.call("ZZ ECHO", "next") == ['literal "next"']
