"""A TCP relay on 127.0.0.1 that counts what crosses it: connections and bytes each way.

Put between the program and the test server, it measures the wire as a server would pay for it:
TLS handshakes, records and HTTP heads included, which no log of the server's own sees. Used by
idle_cpu.py; runs on threads of the bench's own process, so none of its work lands in the
measured program's process tree.
"""

import socket
import threading


class ByteRelay:
    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.lock = threading.Lock()
        self.connections = 0
        self.sent = 0  # client to server
        self.received = 0  # server to client
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.closing = False
        threading.Thread(target=self._accept, daemon=True).start()

    def totals(self):
        with self.lock:
            return {"connections": self.connections, "sent": self.sent, "received": self.received}

    def close(self):
        self.closing = True
        try:
            self.listener.close()
        except OSError:
            pass

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.upstream_port))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._pump, args=(client, server, "sent"), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, "received"), daemon=True).start()

    def _pump(self, source, target, counter):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
                with self.lock:
                    setattr(self, counter, getattr(self, counter) + len(data))
        except OSError:
            pass
        finally:
            # Pass the end on (a half-close keeps the other direction's last bytes flowing).
            for sock, how in ((target, socket.SHUT_WR), (source, socket.SHUT_RD)):
                try:
                    sock.shutdown(how)
                except OSError:
                    pass
