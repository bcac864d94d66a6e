"""What the tests of the Python binding share: the real simulated server (orvel-mserver of this
build) on an ephemeral loopback port, started by each test with the faults it asks for, and a
settings folder of its own for every test (ORVEL_SETTINGS_DIR)."""
import json
import os
import pathlib
import socket
import subprocess
import time

import pytest

BUILD = pathlib.Path(os.environ["ORVEL_BUILD_DIR"])
SOURCE = pathlib.Path(os.environ["ORVEL_SOURCE_DIR"])
DEMO = SOURCE / "tools/mserver/fixtures/demo.json"
# The demo's users (tools/mserver/README.md).
DOCTOR = b"DOC1234;PASS1234!"
GUEST = b"GUEST123;GUEST123!"
CONTEXT = "LUMQ JOVR3"


class Server:
    """orvel-mserver on 127.0.0.1, port 0; its log (--verbose: procedure names only) is kept."""

    def __init__(self, tmp, options=(), fixture=None):
        self.log_path = tmp / "mserver.log"
        if fixture is None:
            fixture_path = DEMO
        else:
            fixture_path = tmp / "fixture.json"
            fixture_path.write_text(json.dumps(fixture))
        args = [str(BUILD / "tools/mserver/orvel-mserver"), "--port", "0", "--fixture", str(fixture_path), "--verbose"]
        self.log = open(self.log_path, "w")
        # A sanitizer's runtime preloaded into the interpreter is not the server's.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        self.process = subprocess.Popen(args + list(options), stdout=subprocess.PIPE, stderr=self.log, text=True,
                                        env=env)
        line = self.process.stdout.readline()
        if not line.startswith("orvel-mserver listening on port "):
            raise RuntimeError("orvel-mserver did not start: " + line + self.log_path.read_text())
        self.port = int(line.rsplit(" ", 1)[1])

    def calls(self, name):
        """How many calls of the procedure the server has logged."""
        return self.log_path.read_text().count("call " + name + " (")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()
        self.log.close()


@pytest.fixture(autouse=True)
def settings(tmp_path, monkeypatch):
    folder = tmp_path / "settings"
    folder.mkdir()
    monkeypatch.setenv("ORVEL_SETTINGS_DIR", str(folder))
    return folder


@pytest.fixture
def mserver(tmp_path):
    """mserver(*options, fixture=None): a server of this test, stopped when the test ends."""
    started = []

    def start(*options, fixture=None):
        server = Server(tmp_path, options, fixture)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def server(mserver):
    return mserver()


@pytest.fixture
def refused_port():
    """A loopback port where nothing listens: a socket is bound to it and never listens."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    yield s.getsockname()[1]
    s.close()


def demo_fixture(**server):
    """The demo fixture with fields of its "server" section changed."""
    fixture = json.loads(DEMO.read_text())
    fixture["server"].update(server)
    return fixture


def wait_for(condition, seconds=30):
    """Waits (bounded) until condition() holds; returns whether it did."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()
