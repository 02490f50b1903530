#include "app/core/util/device_fetch_address.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// ---- addresses -----------------------------------------------------------------------------------

// An address as its bytes: 4 for IPv4, 16 for IPv6.
struct FetchAddressBytes {
  std::array<guint8, 16> bytes{};
  std::size_t size = 0;
};

FetchAddressBytes fetchAddressBytesOf(GInetAddress* address) {
  FetchAddressBytes out;
  out.size = g_inet_address_get_native_size(address);
  std::memcpy(out.bytes.data(), g_inet_address_to_bytes(address), std::min(out.size, out.bytes.size()));
  return out;
}

FetchAddressBytes fetchAddressBytesOf(const sockaddr* address) {
  FetchAddressBytes out;
  if (address->sa_family == AF_INET) {
    out.size = 4;
    std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (address->sa_family == AF_INET6) {
    out.size = 16;
    std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  }
  return out;
}

// The IPv4 address within an IPv4-mapped or IPv4-compatible IPv6 address; the address unchanged
// otherwise ("::" and "::1" are not IPv4-compatible).
FetchAddressBytes withoutIpv6Wrapping(FetchAddressBytes address) {
  if (address.size != 16) return address;
  const guint8* b = address.bytes.data();
  const bool tenZeros = std::all_of(b, b + 10, [](guint8 x) { return x == 0; });
  const bool mapped = tenZeros && b[10] == 0xff && b[11] == 0xff;
  const guint32 low = (guint32(b[12]) << 24) | (guint32(b[13]) << 16) | (guint32(b[14]) << 8) | b[15];
  const bool compatible = tenZeros && b[10] == 0 && b[11] == 0 && low > 1;
  if (!mapped && !compatible) return address;
  FetchAddressBytes plain;
  plain.size = 4;
  std::memcpy(plain.bytes.data(), b + 12, 4);
  return plain;
}

bool sameFetchAddress(const FetchAddressBytes& a, const FetchAddressBytes& b) {
  return a.size == b.size && std::memcmp(a.bytes.data(), b.bytes.data(), a.size) == 0;
}

// Whether `address` lies within `network`/`mask` (same family).
bool withinFetchNetwork(const FetchAddressBytes& address, const FetchAddressBytes& network, const FetchAddressBytes& mask) {
  if (address.size != network.size || mask.size != network.size) return false;
  for (std::size_t i = 0; i < address.size; ++i) {
    if ((address.bytes[i] & mask.bytes[i]) != (network.bytes[i] & mask.bytes[i])) return false;
  }
  return true;
}

// Whether an address belongs to one of this machine's interfaces. On a loopback interface the
// whole network of an address is this machine (as 127.0.0.0/8 is), so that counts too.
bool isAddressOfThisMachine(const FetchAddressBytes& address) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  bool found = false;
  for (const ifaddrs* entry = all; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    const FetchAddressBytes own = withoutIpv6Wrapping(fetchAddressBytesOf(entry->ifa_addr));
    if (own.size == 0) continue;
    if (sameFetchAddress(own, address)) {
      found = true;
    } else if ((entry->ifa_flags & IFF_LOOPBACK) && entry->ifa_netmask) {
      found = withinFetchNetwork(address, own, fetchAddressBytesOf(entry->ifa_netmask));
    }
  }
  freeifaddrs(all);
  return found;
}

// Whether an address lies on a network that is not the internet's: the IPv4 private ranges, the
// carrier-grade shared range, and IPv6 unique-local and site-local addresses.
bool isPrivateAddress(const FetchAddressBytes& address) {
  const guint8* b = address.bytes.data();
  if (address.size == 4) {
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 100 && (b[1] & 0xc0) == 64);
  }
  if (address.size == 16) return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0);
  return false;
}

kestrune::ConnectTarget connectTargetOfBytes(const FetchAddressBytes& address) {
  using kestrune::ConnectTarget;
  const guint8* b = address.bytes.data();
  if (address.size == 4) {
    if (b[0] == 0 || b[0] == 127) return ConnectTarget::thisMachine;
    if (b[0] == 169 && b[1] == 254) return ConnectTarget::linkLocal;
    if (b[0] >= 224) return ConnectTarget::notAHost;
  } else if (address.size == 16) {
    const bool zeroPrefix = std::all_of(b, b + 15, [](guint8 x) { return x == 0; });
    if (zeroPrefix && b[15] <= 1) return ConnectTarget::thisMachine;  // "::" and "::1"
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return ConnectTarget::linkLocal;
    if (b[0] == 0xff) return ConnectTarget::notAHost;
  } else {
    return ConnectTarget::notAHost;
  }
  if (isAddressOfThisMachine(address)) return ConnectTarget::thisMachine;
  return isPrivateAddress(address) ? ConnectTarget::privateNetwork : ConnectTarget::elsewhere;
}

bool mayConnectForDeviceBytes(const FetchAddressBytes& address, const std::string& sender) {
  const FetchAddressBytes plain = withoutIpv6Wrapping(address);
  bool senderHere = false;
  if (GInetAddress* from = sender.empty() ? nullptr : g_inet_address_new_from_string(sender.c_str())) {
    const FetchAddressBytes senderPlain = withoutIpv6Wrapping(fetchAddressBytesOf(from));
    g_object_unref(from);
    if (sameFetchAddress(plain, senderPlain)) return true;
    // Heard from loopback: a phone (a simulator) on this machine. One heard from another address,
    // even one of this machine's own, gets only that address, as the text rule gives it.
    const guint8* b = senderPlain.bytes.data();
    const bool ipv6Loopback = senderPlain.size == 16 && std::all_of(b, b + 15, [](guint8 x) { return x == 0; }) && b[15] == 1;
    senderHere = (senderPlain.size == 4 && b[0] == 127) || ipv6Loopback;
  }
  switch (connectTargetOfBytes(plain)) {
    case kestrune::ConnectTarget::elsewhere:
      return true;
    case kestrune::ConnectTarget::thisMachine:
      return senderHere;
    default:
      return false;
  }
}

// The destination of a proxy address, when the proxy is to connect on to it.
const char* proxyDestination(GSocketAddress* address) {
  return G_IS_PROXY_ADDRESS(address) ? g_proxy_address_get_destination_hostname(G_PROXY_ADDRESS(address)) : nullptr;
}

// The name a proxy address's destination is written as, which has to be resolved and checked
// before the proxy is asked; null when it is written as an address (or there is no proxy).
const char* proxyDestinationName(GSocketAddress* address) {
  const char* destination = proxyDestination(address);
  if (!destination || std::strchr(destination, '%')) return nullptr;
  GInetAddress* parsed = g_inet_address_new_from_string(destination);
  if (parsed) {
    g_object_unref(parsed);
    return nullptr;
  }
  return destination;
}

// Whether the fetch may connect to every one of `addresses` (GInetAddress*); the first refused
// one written into `refused`.
bool mayConnectToAll(GList* addresses, const char* sender, std::string& refused) {
  for (GList* at = addresses; at; at = at->next) {
    auto* address = G_INET_ADDRESS(at->data);
    if (mayConnectForDeviceBytes(fetchAddressBytesOf(address), sender)) continue;
    gchar* text = g_inet_address_to_string(address);
    refused = text;
    g_free(text);
    return false;
  }
  return true;
}

// Whether the enumerator may hand out `address` for `sender`. Through a proxy it is the
// destination that counts: an address with a zone id ("[::1%25lo]") is refused (what it names
// depends on the interface), one written as an address is held to the rule, and one written as a
// name is let through here only with `resolved`, the addresses it resolved to, every one of which
// is held to the rule. The proxy resolves the name again when it connects; that answer is not ours
// to see.
bool mayHandOutFetchAddress(GSocketAddress* address, const char* sender, GList* resolved, std::string& refused) {
  GInetAddress* target = nullptr;
  GInetAddress* parsed = nullptr;
  if (G_IS_PROXY_ADDRESS(address)) {
    const char* destination = proxyDestination(address);
    if (!destination || std::strchr(destination, '%')) {
      refused = destination ? destination : "a proxy without a destination";
      return false;
    }
    parsed = g_inet_address_new_from_string(destination);
    if (!parsed) {
      if (!resolved) refused = destination;
      return resolved && mayConnectToAll(resolved, sender, refused);
    }
    target = parsed;
  } else if (G_IS_INET_SOCKET_ADDRESS(address)) {
    target = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address));
  } else {
    refused = "not an internet address";
    return false;
  }
  const bool allowed = mayConnectForDeviceBytes(fetchAddressBytesOf(target), sender);
  if (!allowed) {
    gchar* text = g_inet_address_to_string(target);
    refused = text;
    g_free(text);
  }
  if (parsed) g_object_unref(parsed);
  return allowed;
}

// ---- the enumerator: the addresses of the inner one, each held to the rule -------------------

struct KestruneDeviceFetchEnumerator {
  GSocketAddressEnumerator parent;
  GSocketAddressEnumerator* inner;
  gchar* sender;
};
struct KestruneDeviceFetchEnumeratorClass {
  GSocketAddressEnumeratorClass parent;
};

GType kestrune_device_fetch_enumerator_get_type();
G_DEFINE_TYPE(KestruneDeviceFetchEnumerator, kestrune_device_fetch_enumerator, G_TYPE_SOCKET_ADDRESS_ENUMERATOR)

KestruneDeviceFetchEnumerator* asDeviceFetchEnumerator(gpointer object) {
  return reinterpret_cast<KestruneDeviceFetchEnumerator*>(object);
}

// `address` (taken) when the rule allows it; else none, with the error that ends the attempt.
// `resolved`: what a proxy destination written as a name resolved to.
GSocketAddress* checkedFetchAddress(KestruneDeviceFetchEnumerator* self, GSocketAddress* address, GList* resolved,
                                    GError** error) {
  if (!address) return nullptr;
  std::string refused;
  if (mayHandOutFetchAddress(address, self->sender, resolved, refused)) return address;
  g_object_unref(address);
  g_set_error(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not connecting to %s for a device's picture",
              refused.c_str());
  return nullptr;
}

GSocketAddress* kestrune_device_fetch_enumerator_next(GSocketAddressEnumerator* enumerator, GCancellable* cancellable,
                                                      GError** error) {
  auto* self = asDeviceFetchEnumerator(enumerator);
  GSocketAddress* address = g_socket_address_enumerator_next(self->inner, cancellable, error);
  GList* resolved = nullptr;
  if (const char* name = address ? proxyDestinationName(address) : nullptr) {
    GResolver* resolver = g_resolver_get_default();
    resolved = g_resolver_lookup_by_name(resolver, name, cancellable, nullptr);
    g_object_unref(resolver);
  }
  address = checkedFetchAddress(self, address, resolved, error);
  g_resolver_free_addresses(resolved);
  return address;
}

// A proxy address waiting for its destination's name to be resolved.
struct PendingProxyAddress {
  GTask* task;
  GSocketAddress* address;
};

void kestrune_device_fetch_enumerator_name_resolved(GObject* resolver, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingProxyAddress> pending(static_cast<PendingProxyAddress*>(data));
  auto* self = asDeviceFetchEnumerator(g_task_get_source_object(pending->task));
  GList* resolved = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, nullptr);
  GError* error = nullptr;
  GSocketAddress* address = checkedFetchAddress(self, pending->address, resolved, &error);
  g_resolver_free_addresses(resolved);
  if (error) {
    g_task_return_error(pending->task, error);
  } else {
    g_task_return_pointer(pending->task, address, g_object_unref);
  }
  g_object_unref(pending->task);
}

void kestrune_device_fetch_enumerator_inner_done(GObject* inner, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  auto* self = asDeviceFetchEnumerator(g_task_get_source_object(task));
  GError* error = nullptr;
  GSocketAddress* address =
      g_socket_address_enumerator_next_finish(G_SOCKET_ADDRESS_ENUMERATOR(inner), result, &error);
  if (const char* name = !error && address ? proxyDestinationName(address) : nullptr) {
    // Resolved and checked before the proxy is asked to connect on.
    GResolver* resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, name, g_task_get_cancellable(task),
                                    &kestrune_device_fetch_enumerator_name_resolved,
                                    new PendingProxyAddress{task, address});
    g_object_unref(resolver);
    return;
  }
  if (!error) address = checkedFetchAddress(self, address, nullptr, &error);
  if (error) {
    g_task_return_error(task, error);
  } else {
    g_task_return_pointer(task, address, g_object_unref);
  }
  g_object_unref(task);
}

void kestrune_device_fetch_enumerator_next_async(GSocketAddressEnumerator* enumerator, GCancellable* cancellable,
                                                 GAsyncReadyCallback callback, gpointer data) {
  auto* self = asDeviceFetchEnumerator(enumerator);
  GTask* task = g_task_new(enumerator, cancellable, callback, data);
  g_socket_address_enumerator_next_async(self->inner, cancellable, &kestrune_device_fetch_enumerator_inner_done, task);
}

GSocketAddress* kestrune_device_fetch_enumerator_next_finish(GSocketAddressEnumerator*, GAsyncResult* result,
                                                             GError** error) {
  return static_cast<GSocketAddress*>(g_task_propagate_pointer(G_TASK(result), error));
}

void kestrune_device_fetch_enumerator_finalize(GObject* object) {
  auto* self = asDeviceFetchEnumerator(object);
  g_clear_object(&self->inner);
  g_free(self->sender);
  G_OBJECT_CLASS(kestrune_device_fetch_enumerator_parent_class)->finalize(object);
}

void kestrune_device_fetch_enumerator_class_init(KestruneDeviceFetchEnumeratorClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kestrune_device_fetch_enumerator_finalize;
  auto* enumeratorClass = G_SOCKET_ADDRESS_ENUMERATOR_CLASS(klass);
  enumeratorClass->next = kestrune_device_fetch_enumerator_next;
  enumeratorClass->next_async = kestrune_device_fetch_enumerator_next_async;
  enumeratorClass->next_finish = kestrune_device_fetch_enumerator_next_finish;
}

void kestrune_device_fetch_enumerator_init(KestruneDeviceFetchEnumerator*) {}

// ---- the connectable: a GNetworkAddress whose addresses go through the enumerator above ---------

struct KestruneDeviceFetchAddress {
  GNetworkAddress parent;
  gchar* sender;
  GSocketConnectable* checked;  // the checked address with the port and scheme, or null
};
struct KestruneDeviceFetchAddressClass {
  GNetworkAddressClass parent;
};

GType kestrune_device_fetch_address_get_type();
void kestrune_device_fetch_address_connectable_init(GSocketConnectableIface* iface);
G_DEFINE_TYPE_WITH_CODE(KestruneDeviceFetchAddress, kestrune_device_fetch_address, G_TYPE_NETWORK_ADDRESS,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SOCKET_CONNECTABLE, kestrune_device_fetch_address_connectable_init))

GSocketConnectableIface* deviceFetchAddressParentIface = nullptr;

GSocketAddressEnumerator* guardedFetchEnumerator(GSocketConnectable* connectable, GSocketAddressEnumerator* inner) {
  auto* enumerator =
      asDeviceFetchEnumerator(g_object_new(kestrune_device_fetch_enumerator_get_type(), nullptr));
  enumerator->inner = inner;
  enumerator->sender = g_strdup(reinterpret_cast<KestruneDeviceFetchAddress*>(connectable)->sender);
  return &enumerator->parent;
}

GSocketAddressEnumerator* kestrune_device_fetch_address_enumerate(GSocketConnectable* connectable) {
  auto* self = reinterpret_cast<KestruneDeviceFetchAddress*>(connectable);
  return guardedFetchEnumerator(connectable, self->checked ? g_socket_connectable_enumerate(self->checked)
                                                           : deviceFetchAddressParentIface->enumerate(connectable));
}

GSocketAddressEnumerator* kestrune_device_fetch_address_proxy_enumerate(GSocketConnectable* connectable) {
  // A device heard on one of our own networks is reached directly: a proxy would be asked for
  // addresses on our LAN, and its own view of where they lead is not ours to check.
  auto* self = reinterpret_cast<KestruneDeviceFetchAddress*>(connectable);
  const bool direct = self->sender && *self->sender;
  if (direct) return kestrune_device_fetch_address_enumerate(connectable);
  // The proxy's destination is the checked address, not the name.
  return guardedFetchEnumerator(connectable, self->checked ? g_socket_connectable_proxy_enumerate(self->checked)
                                                           : deviceFetchAddressParentIface->proxy_enumerate(connectable));
}

void kestrune_device_fetch_address_connectable_init(GSocketConnectableIface* iface) {
  deviceFetchAddressParentIface = static_cast<GSocketConnectableIface*>(g_type_interface_peek_parent(iface));
  iface->enumerate = kestrune_device_fetch_address_enumerate;
  iface->proxy_enumerate = kestrune_device_fetch_address_proxy_enumerate;
  iface->to_string = deviceFetchAddressParentIface->to_string;
}

void kestrune_device_fetch_address_finalize(GObject* object) {
  g_free(reinterpret_cast<KestruneDeviceFetchAddress*>(object)->sender);
  g_clear_object(&reinterpret_cast<KestruneDeviceFetchAddress*>(object)->checked);
  G_OBJECT_CLASS(kestrune_device_fetch_address_parent_class)->finalize(object);
}

void kestrune_device_fetch_address_class_init(KestruneDeviceFetchAddressClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kestrune_device_fetch_address_finalize;
}

void kestrune_device_fetch_address_init(KestruneDeviceFetchAddress*) {}

}  // namespace

namespace kestrune {

GInetAddress* plainInetAddress(GInetAddress* address) {
  const FetchAddressBytes plain = withoutIpv6Wrapping(fetchAddressBytesOf(address));
  if (plain.size == 4 && g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6) {
    return g_inet_address_new_from_bytes(plain.bytes.data(), G_SOCKET_FAMILY_IPV4);
  }
  return G_INET_ADDRESS(g_object_ref(address));
}

ConnectTarget connectTargetOf(GInetAddress* address) {
  return connectTargetOfBytes(withoutIpv6Wrapping(fetchAddressBytesOf(address)));
}

bool mayConnectForDevice(GInetAddress* address, const std::string& sender) {
  return mayConnectForDeviceBytes(fetchAddressBytesOf(address), sender);
}

GSocketConnectable* deviceFetchConnectable(const std::string& host, guint16 port, const std::string& scheme,
                                           const std::string& sender, const std::string& checkedAddress) {
  auto* connectable = reinterpret_cast<KestruneDeviceFetchAddress*>(
      g_object_new(kestrune_device_fetch_address_get_type(), "hostname", host.c_str(), "port", port, "scheme",
                   scheme.c_str(), nullptr));
  connectable->sender = g_strdup(sender.c_str());
  if (!checkedAddress.empty()) {
    connectable->checked = G_SOCKET_CONNECTABLE(g_object_new(G_TYPE_NETWORK_ADDRESS, "hostname", checkedAddress.c_str(),
                                                             "port", port, "scheme", scheme.c_str(), nullptr));
  }
  return G_SOCKET_CONNECTABLE(connectable);
}

}  // namespace kestrune
