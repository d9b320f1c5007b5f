#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that a test takes down and brings up again.

    relay.py TARGET_PORT DOWN_FILE PORT_FILE STOP_FILE

Forwards every connection to TARGET_PORT. While DOWN_FILE exists it does not listen
at all (a connection is refused: no answer), then listens again on the same port.
Writes its port to PORT_FILE once; ends when STOP_FILE exists.
"""
import os
import socket
import sys
import threading
import time

target, down, port_file, stop = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


def pump(a, b):
    try:
        while data := a.recv(65536):
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


port = 0
while not os.path.exists(stop):
    if os.path.exists(down):
        time.sleep(0.05)
        continue
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    port = listener.getsockname()[1]
    if not os.path.exists(port_file):
        with open(port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.replace(port_file + ".tmp", port_file)
    listener.listen(16)
    listener.settimeout(0.05)
    while not os.path.exists(down) and not os.path.exists(stop):
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        upstream = socket.create_connection(("127.0.0.1", target))
        threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
    listener.close()
