#pragma once
// Where a fetch that a device on the network asked for may connect. The text of an address tells
// little: "[::ffff:127.0.0.1]", "0.0.0.0", a name that resolves to this machine or the desktop's own
// LAN address all lead here. So the address each connection is about to be made to (after name
// resolution, at every hop) is held to the rule, before the connection is opened.

#include <gio/gio.h>

#include <string>

namespace kestrune {

// What a connection to an address reaches.
enum class ConnectTarget {
  thisMachine,  // loopback in every spelling, 0.0.0.0/8 and "::", or an address of one of this machine's interfaces
  linkLocal,    // 169.254.0.0/16, fe80::/10: the next hop's own services
  notAHost,     // multicast, 240.0.0.0/4 and the broadcast address
  privateNetwork,  // 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7, fec0::/10: a host on a network of ours
  elsewhere,
};

// The IPv4 address an IPv6 one stands for when it is written as IPv4-mapped (::ffff:a.b.c.d) or
// IPv4-compatible (::a.b.c.d); otherwise the address itself. A new reference.
GInetAddress* plainInetAddress(GInetAddress* address);

// What connecting to `address` reaches; this machine's interface addresses are read each time.
ConnectTarget connectTargetOf(GInetAddress* address);

// Whether a fetch named by the device at `sender` may connect to `address`. The device's own
// address always may (its plain http picture server); this machine only when the device was heard
// from loopback (a simulator on this machine); other hosts on private networks, link-local,
// multicast and broadcast addresses never. `sender` is empty for a stranger whose address is not
// known (a device heard through the relay only claims one, another account's row has none), which
// earns nothing.
bool mayConnectForDevice(GInetAddress* address, const std::string& sender);

// A connectable for `host`:`port` that hands out only the addresses `mayConnectForDevice` allows
// for `sender`: the first one it refuses ends the connection attempt with an error. A device with
// an address of its own (heard on our networks) is connected to directly, whatever proxy is set;
// one heard only through the relay may be reached through a proxy. Through a proxy,
// the destination is held to the rule before the proxy is asked: one with a zone id is refused, and
// one written as a name is resolved here and every address it resolves to checked. It is
// a GNetworkAddress for `host`, so a TLS connection made over it checks the certificate against
// `host`. For a SoupSession's "remote-connectable". A new reference.
// `checkedAddress`, when given, is the address `host` was resolved to and checked at (before the
// request was made): only it is connected to, and a proxy is handed it rather than the name, so a
// name that resolves elsewhere the next time (to this machine) cannot be followed there.
GSocketConnectable* deviceFetchConnectable(const std::string& host, guint16 port, const std::string& scheme,
                                           const std::string& sender, const std::string& checkedAddress = {});

}  // namespace kestrune
