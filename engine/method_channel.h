// A named channel of method calls over a binary messenger.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/standard_method_codec.h"

namespace kestrune::engine {

// The outcome of a method call as the caller sees it.
struct MethodResult {
  enum class Kind { kSuccess, kError, kNotImplemented };

  Kind kind = Kind::kNotImplemented;
  EncodableValue value;  // the result of a success
  std::string code;      // error code; "channel-error" when nobody handled the call
  std::optional<std::string> message;
  EncodableValue details;

  static MethodResult Success(EncodableValue value);
  static MethodResult Error(std::string code, std::optional<std::string> message = std::nullopt,
                            EncodableValue details = EncodableValue());
  // An empty reply: no handler on the channel, or the handler did not implement the method.
  static MethodResult NotImplemented(const std::string& channel);

  bool success() const { return kind == Kind::kSuccess; }
  bool not_implemented() const { return kind == Kind::kNotImplemented; }
};

// The handler's side of one call: answer once with Success, Error or NotImplemented. Going away
// unanswered answers NotImplemented.
class MethodResultSink {
 public:
  MethodResultSink(BinaryReplyPtr reply, const StandardMethodCodec* codec);

  void Success(const EncodableValue& result = EncodableValue());
  void Error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
             const EncodableValue& details = EncodableValue());
  void NotImplemented();
  bool answered() const { return reply_->answered(); }

 private:
  BinaryReplyPtr reply_;
  const StandardMethodCodec* codec_;
};

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::shared_ptr<MethodResultSink> result)>;
using MethodResultCallback = std::function<void(const MethodResult& result)>;

class MethodChannel {
 public:
  // The messenger and the codec must outlive the channel; its handler stays installed on the
  // messenger after the channel object goes, until another handler takes the name over.
  MethodChannel(BinaryMessenger* messenger, std::string name,
                const StandardMethodCodec* codec = nullptr);

  void InvokeMethod(const std::string& method, EncodableValue arguments = EncodableValue(),
                    MethodResultCallback on_result = nullptr);
  // nullptr removes the handler.
  void SetMethodCallHandler(MethodCallHandler handler);

  const std::string& name() const { return name_; }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const StandardMethodCodec* codec_;
};

}  // namespace kestrune::engine
