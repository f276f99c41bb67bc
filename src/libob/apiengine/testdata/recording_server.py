"""An HTTPS server from the Python standard library that records each request
as it arrived (method, path, headers, body) as one JSON line on standard
output, after first printing its port. It answers every request with a reply
of status code 0 and serves the number of requests given, then exits."""
import http.server
import json
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("latin-1")
        record = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()), "body": body}
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()
        out = b'{"status":{"code":0}}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(out)
        self.close_connection = True

    do_GET = do_POST = do_DELETE = answer

    def log_message(self, *args):
        pass


def main():
    cert, key, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    for _ in range(count):
        server.handle_request()


main()
