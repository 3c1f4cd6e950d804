#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Writes startup_symbols.txt: the functions that a static file, an
# embedded asset and the two not-found answers run, in address order,
# for the linker to place side by side (lld's --symbol-ordering-file).
# The process starts per connection, and the kernel maps the program's
# code in 64 KiB pieces around each page it runs: code that lies together
# keeps the memory of a request small. A stale list costs only memory.
#
#   startup_symbols.py BUILT_CXVODUZO [OUTPUT]
#
# Needs valgrind (callgrind) and nm; serves the requests from a
# temporary installation over loopback TCP.
import bisect
import glob
import os
import re
import socket
import subprocess
import sys
import tempfile

REQUESTS = [
    "GET /static/file.txt HTTP/1.0\r\nHost: x\r\n\r\n",
    "GET /embedded/main.js HTTP/1.0\r\n\r\n",
    "GET /static/missing.txt HTTP/1.0\r\n\r\n",
    "GET /nothing/x HTTP/1.0\r\n\r\n",
]


def serve(command, request):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    client = socket.create_connection(listener.getsockname())
    server, _ = listener.accept()
    process = subprocess.Popen(command, stdin=server, stdout=server, stderr=subprocess.DEVNULL)
    server.close()
    client.sendall(request.encode())
    while client.recv(65536):
        pass
    process.wait()


def executed_addresses(profile):
    addresses, current = set(), 0
    for line in open(profile):
        match = re.match(r"^(0x[0-9a-f]+|[+-]\d+)\s", line)
        if not match:
            continue
        text = match.group(1)
        current = int(text, 16) if text.startswith("0x") else current + int(text)
        addresses.add(current)
    return addresses


def main():
    binary = os.path.abspath(sys.argv[1])
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "startup_symbols.txt")
    with tempfile.TemporaryDirectory() as site:
        os.makedirs(site + "/htdocs")
        with open(site + "/htdocs/file.txt", "w") as f:
            f.write("x" * 1024)
        with open(site + "/cx_voduzo.conf", "w") as f:
            f.write("[behavior]\nDefaultHandler = static\n[handlers]\nstatic = mod_static\nembedded = mod_embedded\n"
                    "[mime_types]\ntxt = text/plain\nhtml = text/html\n"
                    f"[static]\nDirectory = {site}/htdocs\nDefaultMime = text/plain\n")
        addresses = set()
        for request in REQUESTS:
            command = ["valgrind", "--tool=callgrind", "--dump-instr=yes",
                       f"--callgrind-out-file={site}/profile.%p", binary, "-b", site, "-l", site + "/log"]
            serve(command, request)
            for profile in glob.glob(site + "/profile.*"):
                addresses |= executed_addresses(profile)
                os.remove(profile)

    symbols = []
    listing = subprocess.run(["nm", "--defined-only", "-n", binary], capture_output=True, text=True, check=True)
    for line in listing.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwWiI":
            symbols.append((int(parts[0], 16), parts[2]))
    sections = subprocess.run(["readelf", "-SW", binary], capture_output=True, text=True, check=True).stdout
    text = re.search(r"\s\.text\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", sections)
    text_start, text_end = int(text.group(1), 16), int(text.group(1), 16) + int(text.group(2), 16)
    starts = [start for start, _ in symbols]
    names = []
    for address in sorted(addresses):
        at = bisect.bisect_right(starts, address) - 1
        if text_start <= address < text_end and at >= 0 and symbols[at][1] not in names:
            names.append(symbols[at][1])
    # The C library picks a string routine's variant for the processor
    # it runs on (valgrind's is not the real one): every variant of a
    # routine that ran is listed with it.
    variant = re.compile(r"^(__\w+?)_(sse|ssse|avx|evex)\w*$")
    families = {match.group(1) for match in map(variant.match, names) if match}
    for _, name in symbols:
        match = variant.match(name)
        if match and match.group(1) in families and name not in names:
            names.append(name)
    with open(output, "w") as f:
        f.write("\n".join(names) + "\n")
    print(f"{len(names)} symbols written to {output}")


if __name__ == "__main__":
    main()
