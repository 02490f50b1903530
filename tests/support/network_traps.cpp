/*
 * Counts connections on a listening socket and replaces GLib's default resolver with one that
 * answers from maps. The resolver only borrows the maps of the StandInNames that installed it, and
 * its blocking and asynchronous entry points share one lookup function, so both draw on the same
 * count of earlier lookups. Connections are accepted from the main loop, so the count rises only
 * while that loop runs.
 */
#include "tests/support/network_traps.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace kestrune::testing {

TrapListener::TrapListener() {
  service_ = g_socket_service_new();
  GError* error = nullptr;
  port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, &error);
  EXPECT_NE(port_, 0) << (error ? error->message : "");
  g_clear_error(&error);
  g_signal_connect(service_, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer self) -> gboolean {
                     ++static_cast<TrapListener*>(self)->accepted;
                     // The handler keeps no reference to the connection, so the service drops the
                     // last one and the socket closes.
                     return FALSE;
                   }),
                   this);
  g_socket_service_start(service_);
}

TrapListener::~TrapListener() {
  // The signal handler holds a bare pointer to this object, so accepting has to end before the
  // object goes.
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

namespace {

// The resolver behind StandInNames.
struct KestruneStandInResolver {
  // The parent must come first, since GObject casts between the two types. The maps are pointers
  // because GObject zeroes the instance without running C++ constructors.
  GResolver parent;
  std::map<std::string, std::vector<std::string>>* names;
  std::map<std::string, std::string>* rebindsTo;
  std::map<std::string, int>* lookups;
};
struct KestruneStandInResolverClass {
  GResolverClass parent;
};
G_DEFINE_TYPE(KestruneStandInResolver, kestrune_stand_in_resolver, G_TYPE_RESOLVER)

GList* standInLookup(GResolver* resolver, const gchar* name, GResolverNameLookupFlags flags, GCancellable*,
                     GError** error) {
  auto* self = reinterpret_cast<KestruneStandInResolver*>(resolver);
  GList* found = nullptr;
  // A name's first lookup reads 0 here. Lookups limited to one address family count too, so asking
  // for IPv4 and then IPv6 uses up the first answer.
  const int earlier = (*self->lookups)[name]++;
  if (auto it = self->names->find(name); it != self->names->end()) {
    const auto rebound = self->rebindsTo->find(name);
    // For a name listed with A and rebinding to B, the first lookup gives A, and the second and
    // later ones give B alone.
    const std::vector<std::string> answer =
        earlier > 0 && rebound != self->rebindsTo->end() ? std::vector<std::string>{rebound->second} : it->second;
    for (const std::string& text : answer) {
      // The text must be a numeric IPv4 or IPv6 address; names are not resolved here.
      GInetAddress* address = g_inet_address_new_from_string(text.c_str());
      const bool v4 = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4;
      if ((flags & G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY && !v4) || (flags & G_RESOLVER_NAME_LOOKUP_FLAGS_IPV6_ONLY && v4)) {
        g_object_unref(address);
      } else {
        found = g_list_append(found, address);
      }
    }
  }
  // A known name whose addresses were all filtered out by the flags ends here as well, so an empty
  // result comes with an error.
  if (!found) g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "no address for %s", name);
  return found;
}

void standInLookupAsync(GResolver* resolver, const gchar* name, GResolverNameLookupFlags flags,
                        GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  // The answer is worked out at once, but GTask delivers it from the main loop rather than from
  // inside this call.
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  GError* error = nullptr;
  if (GList* found = standInLookup(resolver, name, flags, cancellable, &error)) {
    // The destroy function frees the list if the result is never collected.
    g_task_return_pointer(task, found, reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
  } else {
    g_task_return_error(task, error);
  }
  g_object_unref(task);
}

void kestrune_stand_in_resolver_class_init(KestruneStandInResolverClass* klass) {
  auto* resolver = G_RESOLVER_CLASS(klass);
  resolver->lookup_by_name = [](GResolver* r, const gchar* name, GCancellable* c, GError** e) {
    return standInLookup(r, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, c, e);
  };
  resolver->lookup_by_name_with_flags = &standInLookup;
  resolver->lookup_by_name_async = [](GResolver* r, const gchar* name, GCancellable* c, GAsyncReadyCallback cb,
                                      gpointer data) {
    standInLookupAsync(r, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, c, cb, data);
  };
  resolver->lookup_by_name_with_flags_async = &standInLookupAsync;
  // Both asynchronous forms return the same kind of task, so one finish function serves both; it
  // hands the list over to the caller.
  const auto finish = [](GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
  };
  resolver->lookup_by_name_finish = finish;
  resolver->lookup_by_name_with_flags_finish = finish;
}

void kestrune_stand_in_resolver_init(KestruneStandInResolver*) {}

}  // namespace

StandInNames::StandInNames(std::map<std::string, std::vector<std::string>> names,
                           std::map<std::string, std::string> rebindsTo)
    : names_(std::move(names)), rebindsTo_(std::move(rebindsTo)) {
  // This returns a reference of our own, which the destructor releases.
  previous_ = g_resolver_get_default();
  auto* resolver =
      reinterpret_cast<KestruneStandInResolver*>(g_object_new(kestrune_stand_in_resolver_get_type(), nullptr));
  resolver->names = &names_;
  resolver->rebindsTo = &rebindsTo_;
  resolver->lookups = &lookups_;
  // Installed only once the map pointers are set, so no lookup can meet them null.
  g_resolver_set_default(G_RESOLVER(resolver));
  g_object_unref(resolver);
}

StandInNames::~StandInNames() {
  // The old resolver returns before the maps are destroyed. Overlapping instances must end in
  // reverse order of creation for the right one to be restored.
  g_resolver_set_default(previous_);
  g_object_unref(previous_);
}

}  // namespace kestrune::testing
