// The server's look at a TLS client's first record before its handshake
// reads it: whether the hello has come whole (the client may then be one
// round trip from done as soon as it is answered).
#pragma once

namespace network::http {

// Whether the first TLS record on fd (a client's hello) has come whole, by
// a look that reads nothing: a handshake record's five-byte head and as many
// bytes behind it as the head announces.
bool FirstRecordWhole(int fd);

}  // namespace network::http
