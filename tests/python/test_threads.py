"""Brokers on threads: sixteen threads, each with its broker, run side by side (the GIL is
released while they wait for the server), and a broker stays with the thread that made it."""
import threading
import time

import orvel
from conftest import CONTEXT, DOCTOR

THREADS = 16
DELAY_MS = 2000


def test_sixteen_threads_with_a_broker_each_run_side_by_side(mserver):
    # Each thread's last call waits two seconds at the server: in turns the sixteen would take
    # over half a minute.
    server = mserver("--delay", str(DELAY_MS), "--fault-procedure", "ZZ BYTES")
    results, errors, ends = {}, [], []
    ready = threading.Barrier(THREADS + 1)

    def work(n):
        try:
            with orvel.Broker("127.0.0.1", server.port) as b:
                b.sign_on(DOCTOR)
                b.create_context(CONTEXT)
                mine = [b.call("ZZ ECHO", "thread %d call %d" % (n, i))[0] for i in range(20)]
                ready.wait(60)
                slow = b.call("ZZ BYTES", "10")
                ends.append(time.monotonic())
                results[n] = (mine, slow)
        except Exception as e:  # noqa: BLE001 (the test reports it)
            errors.append(e)
            ready.abort()

    threads = [threading.Thread(target=work, args=(n,)) for n in range(THREADS)]
    for t in threads:
        t.start()
    ready.wait(60)
    start = time.monotonic()
    for t in threads:
        t.join()
    assert not errors, errors
    assert sorted(results) == list(range(THREADS))
    for n, (mine, slow) in results.items():
        assert mine == ['literal "thread %d call %d"' % (n, i) for i in range(20)]
        assert slow == ["A" * 10]
    assert server.calls("ZZ BYTES") == THREADS
    # Side by side the slow calls take about one delay; a generous bound, far below sixteen.
    assert max(ends) - start < THREADS * DELAY_MS / 1000 / 2


def test_a_broker_belongs_to_the_thread_that_made_it(server):
    with orvel.Broker("127.0.0.1", server.port) as b:
        b.sign_on(DOCTOR)
        b.create_context(CONTEXT)
        raised = []

        def other():
            try:
                b.call("ZZ ECHO", "x")
            except orvel.Error as e:
                raised.append(str(e))

        t = threading.Thread(target=other)
        t.start()
        t.join()
        assert raised and "belongs to the thread that made it" in raised[0]
        assert b.call("ZZ ECHO", "x") == ['literal "x"']
