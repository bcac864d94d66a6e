"""The keep-alive: a broker that is idle and signed on sends "PZK IM HERE" at the interval the
server asks for (45 % of its time-out), from a thread of its own, never before it."""
import time

import orvel
from conftest import CONTEXT, DOCTOR, demo_fixture, wait_for


def test_an_idle_broker_is_kept_alive(mserver):
    # A time-out of 15 seconds: a keep-alive every 6.75 seconds.
    server = mserver(fixture=demo_fixture(timeout=15))
    with orvel.Broker("127.0.0.1", server.port) as b:
        b.sign_on(DOCTOR)
        b.create_context(CONTEXT)
        idle_since = time.monotonic()
        assert server.calls("PZK IM HERE") == 0
        assert wait_for(lambda: server.calls("PZK IM HERE") >= 1, 30)
        assert time.monotonic() - idle_since >= 6.5
        assert b.call("ZZ ECHO", "still here") == ['literal "still here"']
