#!/usr/bin/env python3
"""A small web server for the update check's tests.

Serves the files of a folder on 127.0.0.1 at a port the system picks, and prints that
port on its first line. Two folders of the address behave differently:
  /moved/<name>  answers 302 with the location /<name>
  /silent/<name> takes the request and never answers
  /cookie/<name> sets a cookie and answers 302 with the location /tasted/<name>
  /tasted/<name> serves /<name> to a request without a cookie, and a page to one with it
"""
import http.server
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/moved/"):
            self.send_response(302)
            self.send_header("Location", "/" + self.path[len("/moved/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/cookie/"):
            self.send_response(302)
            self.send_header("Set-Cookie", "visitor=1; Path=/")
            self.send_header("Location", "/tasted/" + self.path[len("/cookie/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/tasted/"):
            if self.headers.get("Cookie"):
                body = b"<html>welcome back</html>"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            self.path = "/" + self.path[len("/tasted/"):]
        if self.path.startswith("/silent/"):
            time.sleep(3600)
            return
        super().do_GET()


def main():
    root = sys.argv[1]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: Handler(*a, directory=root, **k))
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    # Ends with the test: its standard input closes when the test process goes.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


main()
