#!/usr/bin/env python3
"""A TLS 1.3 server with a self-signed certificate: the handshake target that the REALITY
server imitates. It accepts any number of connections at once and answers a line of text."""
import socket
import socketserver
import ssl
import sys


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            with CONTEXT.wrap_socket(self.request, server_side=True) as tls:
                tls.settimeout(10)
                tls.recv(4096)
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        except (OSError, ssl.SSLError):
            pass  # the REALITY server drops the connection once it has what it needs


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    host, port, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    CONTEXT.minimum_version = ssl.TLSVersion.TLSv1_3
    CONTEXT.load_cert_chain(cert, key)
    with Server((host, port), Handler) as server:
        server.serve_forever()
