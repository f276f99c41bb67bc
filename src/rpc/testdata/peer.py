"""An independent peer: hand-made frames in, our frames checked byte for byte.

Run by the RPC tests with one end of a socket pair as file descriptor argv[1].
The far end serves "test.1.arith" and, once told, calls "py.1.echo.hello".
"""
import socket
import sys

import msgpack


def frame(message):
    body = msgpack.packb(message, use_bin_type=True)
    return msgpack.packb(len(body)) + body


class Peer:
    def __init__(self, fd):
        self.sock = socket.socket(fileno=fd)
        self.unpacker = msgpack.Unpacker(raw=False)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def read_exact(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("peer closed")
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def read_frame(self):
        """The next frame's raw bytes, prefix included."""
        first = self.read_exact(1)
        if first[0] <= 0x7f:
            prefix, length = first, first[0]
        else:
            size = {0xcc: 1, 0xcd: 2, 0xce: 4, 0xcf: 8}[first[0]]
            rest = self.read_exact(size)
            prefix, length = first + rest, int.from_bytes(rest, "big")
        return prefix + self.read_exact(length)

    def expect(self, what, message):
        got = self.read_frame()
        want = frame(message)
        if got != want:
            raise AssertionError("%s: got %s, want %s" % (what, got.hex(), want.hex()))

    def expect_unordered(self, what, messages):
        """The frames of `messages`, in whatever order they come."""
        wanted = [frame(m) for m in messages]
        for _ in messages:
            got = self.read_frame()
            if got not in wanted:
                raise AssertionError("%s: got %s, want one of %s" % (what, got.hex(), [w.hex() for w in wanted]))
            wanted.remove(got)


def main():
    peer = Peer(int(sys.argv[1]))
    # A call, in the longest length-prefix form, with tags.
    body = msgpack.packb([0, 5, "test.1.arith.add", [{"a": 2, "b": 3}], {"trace": "t1"}])
    peer.send(b"\xd2" + len(body).to_bytes(4, "big") + body)
    peer.expect("reply to add", [1, 5, None, 5])

    # Errors: a handler's error beside its result, an unknown method.
    peer.send(frame([0, 6, "test.1.arith.fail", [{}]]))
    peer.expect("reply to fail", [1, 6, "failed", 7])
    peer.send(frame([0, 7, "test.1.arith.x", [{}]]))
    peer.expect("unknown method", [1, 7, "method 'x' not found in protocol 'test.1.arith'", None])

    # A notification is not answered; the next call is.
    peer.send(frame([2, "test.1.arith.note", [{}]]))
    peer.send(frame([0, 8, "test.1.arith.add", [{"a": 300, "b": 1}]]))
    peer.expect("reply after a notification", [1, 8, None, 301])

    # Our side calls: sequence number 0, the record as a one-element array,
    # the tags last; then it gives up on a second call and cancels it.
    peer.send(frame([0, 9, "test.1.arith.add", [{"a": 0, "b": 0}]]))
    # The other side starts calling while it answers the signal, so the two
    # frames may come in either order.
    peer.expect_unordered("reply to the signal and our call",
                          [[1, 9, None, 0], [0, 0, "py.1.echo.hello", [{"a": 1, "b": 2}], {"k": "v"}]])
    peer.send(frame([1, 0, None, "hi"]))
    peer.expect("our call without tags", [0, 1, "py.1.echo.hello", [{"a": 3, "b": 4}]])
    peer.expect("our cancel", [3, 1, "py.1.echo.hello"])
    print("peer: all frames matched")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # the test shows what went wrong
        print("peer: %s" % e, file=sys.stderr)
        sys.exit(1)
