// A client's TCP connection to a port on 127.0.0.1, for tests that speak to
// a server below any client library.
#pragma once

namespace kalvor_test {

// A socket connected to 127.0.0.1:port (close-on-exec), which the caller
// closes; -1 when nothing accepts there.
int connect_to_loopback(int port);

}  // namespace kalvor_test
