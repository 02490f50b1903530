// Named channels carrying byte buffers between the host and the application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::engine {

using Bytes = std::vector<uint8_t>;

// The reply handle of one received message. It carries exactly one answer: the first Send wins,
// later ones are ignored with a warning. An empty answer means "nobody handled this". A handle
// that goes away unanswered answers empty, so a sender never waits forever. Main thread only.
class BinaryReply {
 public:
  using Deliver = std::function<void(Bytes response)>;

  explicit BinaryReply(Deliver deliver);
  ~BinaryReply();
  BinaryReply(const BinaryReply&) = delete;
  BinaryReply& operator=(const BinaryReply&) = delete;

  // False when the handle had already answered.
  bool Send(Bytes response);
  bool answered() const { return answered_; }

 private:
  Deliver deliver_;
  bool answered_ = false;
};

using BinaryReplyPtr = std::shared_ptr<BinaryReply>;
using BinaryMessageHandler = std::function<void(const Bytes& message, BinaryReplyPtr reply)>;
// An empty reply means the channel was not available.
using BinaryReplyCallback = std::function<void(const Bytes& reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger();

  virtual void Send(const std::string& channel, Bytes message,
                    BinaryReplyCallback on_reply = nullptr) = 0;
  // nullptr removes the handler. Replacing a handler releases the old one exactly once (its
  // captures are destroyed), but never while it is still running.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

// What a caller reports when a channel answered empty.
std::string UnhandledChannelMessage(const std::string& channel);

}  // namespace kestrune::engine
