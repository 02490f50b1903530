#include "app/core/platform/main_loop_source.h"

#include <glib-unix.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace kestrune {
namespace {

// The callback lives behind a shared pointer that each dispatch copies first: a callback that
// destroys its own source (or the object owning it) keeps running on a live closure.
template <class Fn>
using Closure = std::shared_ptr<Fn>;

template <class Fn>
gpointer newClosure(Fn fn) {
  return new Closure<Fn>(std::make_shared<Fn>(std::move(fn)));
}

template <class Fn>
void deleteClosure(gpointer data) {
  delete static_cast<Closure<Fn>*>(data);
}

gboolean dispatchPlain(gpointer data) {
  Closure<std::function<bool()>> keep = *static_cast<Closure<std::function<bool()>>*>(data);
  return (*keep)() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean dispatchCondition(GIOCondition condition, gpointer data) {
  using Fn = std::function<bool(GIOCondition)>;
  Closure<Fn> keep = *static_cast<Closure<Fn>*>(data);
  return (*keep)(condition) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean dispatchSocket(GSocket*, GIOCondition condition, gpointer data) { return dispatchCondition(condition, data); }

gboolean dispatchFd(gint, GIOCondition condition, gpointer data) { return dispatchCondition(condition, data); }

SourceHandle attach(GSource* source) {
  g_source_attach(source, g_main_context_get_thread_default());
  return SourceHandle(source);
}

}  // namespace

SourceHandle& SourceHandle::operator=(SourceHandle&& other) noexcept {
  if (this != &other) {
    reset();
    source_ = std::exchange(other.source_, nullptr);
  }
  return *this;
}

void SourceHandle::reset() {
  if (source_ == nullptr) return;
  GSource* source = std::exchange(source_, nullptr);
  g_source_destroy(source);
  g_source_unref(source);
}

bool SourceHandle::active() const { return source_ != nullptr && !g_source_is_destroyed(source_); }

SourceHandle scheduleIdle(std::function<bool()> callback, int priority) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(source, dispatchPlain, newClosure(std::move(callback)),
                        deleteClosure<std::function<bool()>>);
  return attach(source);
}

SourceHandle scheduleTimeout(std::chrono::milliseconds delay, std::function<bool()> callback, int priority) {
  const auto ms = delay.count() < 0 ? 0 : delay.count();
  GSource* source = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_priority(source, priority);
  g_source_set_callback(source, dispatchPlain, newClosure(std::move(callback)),
                        deleteClosure<std::function<bool()>>);
  return attach(source);
}

struct DeadlineSource::Source {
  GSource base;
  DeadlineSource* owner;
};

DeadlineSource::DeadlineSource(std::function<void()> callback, int priority) : callback_(std::move(callback)) {
  static GSourceFuncs funcs = {nullptr, nullptr, &DeadlineSource::dispatch, nullptr, nullptr, nullptr};
  source_ = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
  source_->owner = this;
  g_source_set_priority(&source_->base, priority);
  g_source_set_ready_time(&source_->base, -1);
  g_source_attach(&source_->base, g_main_context_get_thread_default());
}

DeadlineSource::~DeadlineSource() {
  g_source_destroy(&source_->base);
  g_source_unref(&source_->base);
}

void DeadlineSource::armIn(std::chrono::microseconds delay) {
  g_source_set_ready_time(&source_->base, g_get_monotonic_time() + std::max<gint64>(delay.count(), 0));
}

void DeadlineSource::disarm() { g_source_set_ready_time(&source_->base, -1); }

bool DeadlineSource::armed() const { return g_source_get_ready_time(&source_->base) >= 0; }

gboolean DeadlineSource::dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* self = reinterpret_cast<Source*>(source)->owner;
  // Disarmed first: the callback may arm it again.
  g_source_set_ready_time(source, -1);
  self->callback_();
  return G_SOURCE_CONTINUE;
}

namespace {

// Attaches a descriptor watch whose callback has already been set.
SourceHandle attachWatch(GSource* source) {
  // GLib takes a non-recursive source's descriptor out of the poll set for each dispatch and puts
  // it back afterwards, and each of the two signals the context's wake-up descriptor: four extra
  // system calls and an empty loop iteration for every datagram burst. Nothing in the program
  // runs a nested loop from a socket callback, so the watch may stay in place.
  g_source_set_can_recurse(source, TRUE);
  return attach(source);
}

}  // namespace

SourceHandle watchSocket(GSocket* socket, GIOCondition conditions, std::function<bool(GIOCondition)> callback) {
  GSource* source = g_socket_create_source(socket, conditions, nullptr);
  g_source_set_callback(source, G_SOURCE_FUNC(dispatchSocket), newClosure(std::move(callback)),
                        deleteClosure<std::function<bool(GIOCondition)>>);
  return attachWatch(source);
}

SourceHandle watchFd(int fd, GIOCondition conditions, std::function<bool(GIOCondition)> callback) {
  GSource* source = g_unix_fd_source_new(fd, conditions);
  g_source_set_callback(source, G_SOURCE_FUNC(dispatchFd), newClosure(std::move(callback)),
                        deleteClosure<std::function<bool(GIOCondition)>>);
  return attachWatch(source);
}

}  // namespace kestrune
