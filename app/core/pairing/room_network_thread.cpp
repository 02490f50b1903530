#include "app/core/pairing/room_network_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace kestrune {
namespace {

gboolean runPosted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

RoomNetworkThread::RoomNetworkThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([context = context_, loop = loop_] {
    pthread_setname_np(pthread_self(), kThreadName);
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    // Sources still attached (none, once the owner has closed its sockets) go with the context.
    g_main_context_pop_thread_default(context);
  });
}

RoomNetworkThread::~RoomNetworkThread() {
  post([loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void RoomNetworkThread::post(std::function<void()> work) {
  // An idle source per piece of work: sources of one priority run in the order they were attached,
  // and ahead of the sockets' reads, so a datagram is read with every decision posted before it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(source, runPosted, new std::function<void()>(std::move(work)), deletePosted);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void RoomNetworkThread::runAndWait(const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  post([&] {
    work();
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_one();
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

}  // namespace kestrune
