#include "engine/engine_messenger.h"

#include <deque>
#include <functional>
#include <unordered_map>

namespace kestrune::engine {

struct EngineMessenger::State : std::enable_shared_from_this<EngineMessenger::State> {
  using Task = std::function<void(State&)>;

  GMainContext* context = nullptr;
  std::unordered_map<std::string, std::shared_ptr<BinaryMessageHandler>> handlers;
  std::deque<Task> queue;
  GSource* source = nullptr;  // owned by the context while attached
  bool shut_down = false;

  ~State() {
    RemoveSource();
    if (context) g_main_context_unref(context);
  }

  void Post(Task task) {
    if (shut_down) return;
    queue.push_back(std::move(task));
    if (source) return;
    source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "kestrune engine messages");
    // The source keeps the state alive while it is attached; the state forgets the source
    // whenever it goes, so the cycle is always broken.
    g_source_set_callback(source, &State::Dispatch, new std::shared_ptr<State>(shared_from_this()),
                          [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
  }

  void RemoveSource() {
    if (!source) return;
    GSource* s = source;
    source = nullptr;
    g_source_destroy(s);
  }

  // Runs what was queued when this step began; what those tasks queue runs on the next step,
  // so a chatty channel cannot starve the rest of the main loop.
  static gboolean Dispatch(gpointer data) {
    std::shared_ptr<State> self = *static_cast<std::shared_ptr<State>*>(data);
    size_t batch = self->queue.size();
    while (batch-- > 0 && !self->shut_down && !self->queue.empty()) {
      Task task = std::move(self->queue.front());
      self->queue.pop_front();
      task(*self);
    }
    if (self->shut_down || self->queue.empty()) {
      self->source = nullptr;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  void Deliver(const std::string& channel, const Bytes& message, BinaryReplyCallback on_reply) {
    auto found = handlers.find(channel);
    if (found == handlers.end()) {
      if (on_reply) {
        Post([on_reply = std::move(on_reply)](State&) { on_reply(Bytes()); });
      }
      return;
    }
    // Holding the handler here lets it replace or remove itself while it runs.
    std::shared_ptr<BinaryMessageHandler> handler = found->second;
    std::weak_ptr<State> weak = weak_from_this();
    auto reply = std::make_shared<BinaryReply>(
        [weak, on_reply = std::move(on_reply)](Bytes response) {
          std::shared_ptr<State> state = weak.lock();
          if (!state || state->shut_down || !on_reply) return;
          state->Post([on_reply, response = std::move(response)](State&) { on_reply(response); });
        });
    (*handler)(message, std::move(reply));
  }
};

EngineMessenger::EngineMessenger() : state_(std::make_shared<State>()) {
  state_->context = g_main_context_ref_thread_default();
}

EngineMessenger::~EngineMessenger() { Shutdown(); }

void EngineMessenger::Send(const std::string& channel, Bytes message,
                           BinaryReplyCallback on_reply) {
  if (state_->shut_down) {
    g_log("kestrune-engine", G_LOG_LEVEL_DEBUG, "dropped a message on \"%s\" after shutdown",
          channel.c_str());
    return;
  }
  state_->Post([channel, message = std::move(message),
                on_reply = std::move(on_reply)](State& state) mutable {
    state.Deliver(channel, message, std::move(on_reply));
  });
}

void EngineMessenger::SetMessageHandler(const std::string& channel,
                                        BinaryMessageHandler handler) {
  std::shared_ptr<BinaryMessageHandler> old;
  auto found = state_->handlers.find(channel);
  if (found != state_->handlers.end()) {
    old = std::move(found->second);
    state_->handlers.erase(found);
  }
  if (handler && !state_->shut_down) {
    state_->handlers.emplace(channel, std::make_shared<BinaryMessageHandler>(std::move(handler)));
  }
  // `old` (and a handler refused after shutdown) is released here, after the table is
  // consistent, so its destructor may safely use the messenger again.
}

void EngineMessenger::Shutdown() {
  if (state_->shut_down) return;
  state_->shut_down = true;
  state_->RemoveSource();
  auto handlers = std::move(state_->handlers);
  auto queue = std::move(state_->queue);
  state_->handlers.clear();
  state_->queue.clear();
  // handlers and queued tasks are destroyed here, with the messenger already refusing work
}

}  // namespace kestrune::engine
