"""Replies read as a stream through Broker.stream(): the lines of a large reply in bounded memory,
a reply cut off midway raised and never taken for whole, and the broker usable after a stream is
left early."""
import os

import pytest

import orvel
from conftest import CONTEXT, DOCTOR

MIB = 1024 * 1024


def signed_on(server):
    b = orvel.Broker("127.0.0.1", server.port)
    b.sign_on(DOCTOR)
    b.create_context(CONTEXT)
    return b


def peak_reset():
    """Starts a new peak of this process's resident memory; returns the resident memory now."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return status("VmRSS")


def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def test_a_reply_of_64_mib_streams_in_bounded_memory(server):
    size, length = 64 * MIB, 80
    with signed_on(server) as b:
        before = peak_reset()
        count = chars = 0
        for k, line in enumerate(b.stream("ZZ BYTES", str(size), str(length))):
            if k % 9973 == 0:
                assert line == chr(ord("A") + k % 26) * (length - 2), k
            count += 1
            chars += len(line)
        growth = status("VmHWM") - before
        assert count == size // length + 1
        assert chars == size // length * (length - 2) + size % length
        # A sanitizer's allocator keeps what is freed for a while: memory is not measured there.
        if not os.environ.get("ORVEL_PYTHON_PRELOAD"):
            assert growth < 16 * MIB, growth
        assert b.call("ZZ ECHO", "after") == ['literal "after"']


def test_the_lines_of_a_stream_are_those_of_a_call(server):
    with signed_on(server) as b:
        for params in [("ZZ BYTES", str(3 * MIB + 5), "33"), ("ZZ ECHO", "a", {"1": "x"}), ("ZZ ECHO",)]:
            assert list(b.stream(*params)) == b.call(*params), params


def test_a_reply_cut_off_midway_raises_from_the_stream(mserver):
    server = mserver("--close-mid-reply", "--fault-procedure", "ZZ BYTES")
    with signed_on(server) as b:
        stream = b.stream("ZZ BYTES", str(8 * MIB))
        lines = []
        with pytest.raises(orvel.ConnectionError) as e:
            for line in stream:
                lines.append(line)
        assert e.value.action == "connection lost"
        assert 0 < len(lines) < 8 * MIB // 80
        with pytest.raises(StopIteration):
            next(stream)


def test_a_stream_left_early_is_read_away_and_blocks_calls_while_open(server):
    with signed_on(server) as b:
        for line in b.stream("ZZ BYTES", str(16 * MIB)):
            break
        assert b.call("ZZ ECHO", "after break") == ['literal "after break"']
        lines = b.stream("ZZ BYTES", str(16 * MIB))
        assert next(lines) == "A" * 78
        with pytest.raises(orvel.Error, match="still being read"):
            b.call("ZZ ECHO", "x")
        with pytest.raises(orvel.Error, match="still being read"):
            b.stream("ZZ ECHO", "x")
        lines.close()
        with pytest.raises(StopIteration):
            next(lines)
        assert b.call("ZZ ECHO", "after close") == ['literal "after close"']
        assert server.calls("ZZ BYTES") == 2
