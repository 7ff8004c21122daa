#!/usr/bin/env python3
"""A loopback update host for the update tests.

Makes a throw-away PKI with openssl in --pki (a test CA, a certificate for localhost signed by
it, one for another host name signed by it, and a self-signed one for localhost that the CA
does not vouch for; each signature one that wine's certificate check reads, see
signature_fits_wine), then serves --root over HTTPS on 127.0.0.1 and prints one JSON line with
its ports: "good" (the trusted localhost certificate), "wrong_host", "untrusted", "plain"
(the same paths over plain http), and "mute" (plain TCP that accepts and never answers), and
its process id as "pid". It runs until its stdin closes or it is killed; with --watch-pid,
whose starter may give it no stdin (a Windows test under wine), until that process is gone.

Besides the files under --root it answers these paths:
  /status/<code>              that status with a short body
  /silent                     nothing at all after the request
  /trickle/<seconds>/<file>   the answer in three parts, each after <seconds> of silence
  /drip/<seconds>/<file>      the headers, then the body one byte every <seconds>
  /stall/<file>               the headers and half of the body, then silence
  /short/<file>               a Content-Length beyond the body, then the connection closes
  /redirect/<n>/<path>        a chain of n redirects ending at /<path>
  /redirect-http/<path>       a redirect to <path> on the plain http port
  /flood/<framing>            zeros without end: after a Content-Length of 10 GiB ("length"),
                              without any length ("close") or in chunks ("chunked"); it gives
                              up after FLOOD_LIMIT bytes so that a client without a cap ends
"""
import argparse
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def der_item(data, pos):
    """The tag, and where the content starts and ends, of the DER item at pos."""
    tag, length = data[pos], data[pos + 1]
    pos += 2
    if length & 0x80:
        n = length & 0x7F
        length = int.from_bytes(data[pos:pos + n], "big")
        pos += n
    return tag, pos, pos + length


def signature_fits_wine(pem_file):
    """Whether both halves (r, s) of the certificate's P-256 signature are 32 bytes long.

    Wine's certificate check hands the signature to its ECDSA code as r and s in their DER
    length, without the leading zero bytes of a smaller number, and such a signature (about one
    in 128) fails to verify there, while Windows pads both halves to the curve's size."""
    with open(pem_file) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    _, pos, _ = der_item(der, 0)          # Certificate
    _, _, pos = der_item(der, pos)        # tbsCertificate, skipped
    _, _, pos = der_item(der, pos)        # signatureAlgorithm, skipped
    _, pos, _ = der_item(der, pos)        # signatureValue, a BIT STRING
    _, pos, _ = der_item(der, pos + 1)    # past its unused-bits byte: SEQUENCE { r, s }
    for _ in range(2):
        _, start, pos = der_item(der, pos)
        if len(der[start:pos].lstrip(b"\0")) != 32:
            return False
    return True


def signed(make, pem_file):
    """Runs make() until the certificate it writes to pem_file verifies under wine too. ECDSA
    signs with a fresh random number each time, so a second try has the same odds as the first."""
    for _ in range(100):
        make()
        if signature_fits_wine(pem_file):
            return
    raise RuntimeError(f"no usable signature for {pem_file}")


def make_pki(d):
    def key(name):
        openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{d}/{name}.key")

    key("ca")
    signed(lambda: openssl("req", "-x509", "-new", "-key", f"{d}/ca.key",
                           "-subj", "/CN=Update Test CA", "-days", "2", "-out", f"{d}/ca.pem",
                           "-addext", "basicConstraints=critical,CA:TRUE",
                           "-addext", "keyUsage=critical,keyCertSign,cRLSign"),
           f"{d}/ca.pem")
    for name, san in (("good", "DNS:localhost,IP:127.0.0.1"), ("wrong_host", "DNS:other.invalid")):
        key(name)
        openssl("req", "-new", "-key", f"{d}/{name}.key", "-subj", f"/CN={san.split(',')[0][4:]}",
                "-out", f"{d}/{name}.csr")
        with open(f"{d}/{name}.ext", "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        signed(lambda: openssl("x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/ca.pem",
                               "-CAkey", f"{d}/ca.key", "-CAcreateserial", "-days", "2",
                               "-extfile", f"{d}/{name}.ext", "-out", f"{d}/{name}.pem"),
               f"{d}/{name}.pem")
    key("untrusted")
    signed(lambda: openssl("req", "-x509", "-new", "-key", f"{d}/untrusted.key",
                           "-subj", "/CN=localhost", "-days", "2",
                           "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                           "-out", f"{d}/untrusted.pem"),
           f"{d}/untrusted.pem")


FLOOD_LIMIT = 64 << 20


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def file_bytes(self, rel):
        path = os.path.realpath(os.path.join(self.server.root, rel))
        if not path.startswith(os.path.realpath(self.server.root) + os.sep):
            return None
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def head(self, status, length, extra=()):
        lines = [f"HTTP/1.1 {status} X", f"Content-Length: {length}", "Connection: close"]
        lines += list(extra)
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def send_raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def hold(self):
        # Keep the connection open until the client gives up.
        self.connection.settimeout(600)
        try:
            while self.connection.recv(1024):
                pass
        except OSError:
            pass

    def flood(self, framing):
        extra = {"length": ["Content-Length: 10737418240"], "close": [],
                 "chunked": ["Transfer-Encoding: chunked"]}[framing]
        lines = ["HTTP/1.1 200 X", "Connection: close"] + extra
        self.send_raw(("\r\n".join(lines) + "\r\n\r\n").encode())
        block = bytes(64 << 10)
        if framing == "chunked":
            block = f"{len(block):x}\r\n".encode() + block + b"\r\n"
        sent = 0
        while sent < FLOOD_LIMIT:
            self.send_raw(block)  # raises once the client has hung up
            sent += len(block)

    def do_GET(self):
        parts = self.path.lstrip("/").split("/")
        kind = parts[0]
        if kind == "status":
            body = b"status page"
            self.send_raw(self.head(int(parts[1]), len(body)) + body)
        elif kind == "silent":
            self.hold()
        elif kind == "trickle":
            seconds = float(parts[1])
            body = self.file_bytes("/".join(parts[2:])) or b""
            half = len(body) // 2
            for piece in (self.head(200, len(body)), body[:half], body[half:]):
                time.sleep(seconds)
                self.send_raw(piece)
        elif kind == "drip":
            seconds = float(parts[1])
            body = self.file_bytes("/".join(parts[2:])) or b""
            self.send_raw(self.head(200, len(body)))
            for i in range(len(body)):
                time.sleep(seconds)
                self.send_raw(body[i:i + 1])  # raises once the client has hung up
        elif kind == "stall":
            body = self.file_bytes("/".join(parts[1:])) or b""
            self.send_raw(self.head(200, len(body)) + body[:len(body) // 2])
            self.hold()
        elif kind == "short":
            body = self.file_bytes("/".join(parts[1:])) or b""
            self.send_raw(self.head(200, len(body) + 100) + body)
        elif kind == "redirect":
            n = int(parts[1])
            rest = "/".join(parts[2:])
            target = f"/redirect/{n - 1}/{rest}" if n > 1 else f"/{rest}"
            self.send_raw(self.head(302, 0, [f"Location: {target}"]))
        elif kind == "flood":
            self.flood(parts[1])
        elif kind == "redirect-http":
            target = f"http://localhost:{PLAIN_PORT[0]}/" + "/".join(parts[1:])
            self.send_raw(self.head(302, 0, [f"Location: {target}"]))
        else:
            body = self.file_bytes(self.path.lstrip("/"))
            if body is None:
                body = b"not found"
                self.send_raw(self.head(404, len(body)) + body)
            else:
                self.send_raw(self.head(200, len(body)) + body)


PLAIN_PORT = [0]


class PlainServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, root):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = root

    def handle_error(self, request, client_address):
        pass


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, root, cert, key):
        super().__init__(("127.0.0.1", port), Handler)
        self.root = root
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)

    # The handshake runs on the connection's own thread, so a stuck client blocks nobody.
    def finish_request(self, request, client_address):
        try:
            request.settimeout(60)
            tls = self.ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls, client_address)
        except (ssl.SSLError, OSError):
            pass

    def handle_error(self, request, client_address):
        pass


def mute_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    held = []

    def accept():
        while True:
            conn, _ = s.accept()
            held.append(conn)
    threading.Thread(target=accept, daemon=True).start()
    return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--pki", required=True)
    ap.add_argument("--port", type=int, default=0, help="port of the trusted localhost server")
    ap.add_argument("--ports-file", help="write the JSON line to this file, not to stdout")
    ap.add_argument("--watch-pid", type=int, help="run until this process has ended")
    args = ap.parse_args()
    if not os.path.exists(os.path.join(args.pki, "ca.pem")):
        make_pki(args.pki)
    ports = {}
    for name, port in (("good", args.port), ("wrong_host", 0), ("untrusted", 0)):
        server = TlsServer(port, args.root, f"{args.pki}/{name}.pem", f"{args.pki}/{name}.key")
        threading.Thread(target=server.serve_forever, daemon=True).start()
        ports[name] = server.server_address[1]
    plain = PlainServer(args.root)
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    ports["plain"] = PLAIN_PORT[0] = plain.server_address[1]
    ports["mute"] = mute_listener()
    ports["pid"] = os.getpid()
    line = json.dumps(ports) + "\n"
    if args.ports_file:
        # Whole or not at all: the starter polls for the file.
        with open(args.ports_file + ".part", "w") as f:
            f.write(line)
        os.replace(args.ports_file + ".part", args.ports_file)
    else:
        sys.stdout.write(line)
        sys.stdout.flush()
    if args.watch_pid:
        while os.path.exists(f"/proc/{args.watch_pid}"):
            time.sleep(0.5)
    else:
        # Runs until the test ends it or closes our stdin.
        sys.stdin.read()


if __name__ == "__main__":
    main()
