"""The Python side of bench_python_calls: 10,000 small calls through orvel.Broker against the
server on 127.0.0.1:PORT, timed as a loop; prints the seconds the loop took."""
import sys
import time

import orvel

CALLS = 10000

with orvel.Broker("127.0.0.1", int(sys.argv[1])) as b:
    b.call("ZZ ECHO", "warm")  # connects; the server signs every client on
    t0 = time.perf_counter()
    for _ in range(CALLS):
        b.call("ZZ ECHO", "12345")
    print("%.9f" % (time.perf_counter() - t0))
