/*
 * Carries method calls as byte messages over one named channel. InvokeMethod encodes a call and
 * turns the reply into a success, an error or a not-implemented result; SetMethodCallHandler
 * decodes incoming calls and gives the handler a sink that encodes its answer. An empty reply
 * means not implemented on both sides, so it is tested for before any decoding.
 */
#include "engine/method_channel.h"

#include <glib.h>

namespace kestrune::engine {

MethodResult MethodResult::Success(EncodableValue value) {
  MethodResult result;
  result.kind = Kind::kSuccess;
  result.value = std::move(value);
  return result;
}

MethodResult MethodResult::Error(std::string code, std::optional<std::string> message,
                                 EncodableValue details) {
  MethodResult result;
  result.kind = Kind::kError;
  result.code = std::move(code);
  result.message = std::move(message);
  result.details = std::move(details);
  return result;
}

// Code and message are filled in as for an error, so a caller can report both kinds the same way.
MethodResult MethodResult::NotImplemented(const std::string& channel) {
  MethodResult result;
  result.kind = Kind::kNotImplemented;
  result.code = "channel-error";
  result.message = UnhandledChannelMessage(channel);
  return result;
}

MethodResultSink::MethodResultSink(BinaryReplyPtr reply, const StandardMethodCodec* codec)
    : reply_(std::move(reply)), codec_(codec) {}

void MethodResultSink::Success(const EncodableValue& result) {
  // Checking first makes a late answer a silent no-op and saves the encoding; BinaryReply::Send
  // would log a warning instead.
  if (!reply_->answered()) reply_->Send(codec_->EncodeSuccessEnvelope(result));
}

void MethodResultSink::Error(const std::string& code, const std::optional<std::string>& message,
                             const EncodableValue& details) {
  if (!reply_->answered()) reply_->Send(codec_->EncodeErrorEnvelope(code, message, details));
}

void MethodResultSink::NotImplemented() {
  if (!reply_->answered()) reply_->Send(Bytes());
}

// The messenger and a given codec are held as plain pointers, so both must outlive their use here;
// a null codec selects the shared default.
MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name,
                             const StandardMethodCodec* codec)
    : messenger_(messenger),
      name_(std::move(name)),
      codec_(codec ? codec : &StandardMethodCodec::Default()) {}

void MethodChannel::InvokeMethod(const std::string& method, EncodableValue arguments,
                                 MethodResultCallback on_result) {
  Bytes message = codec_->EncodeMethodCall(MethodCall{method, std::move(arguments)});
  if (!on_result) {
    messenger_->Send(name_, std::move(message));
    return;
  }
  // The callback captures the codec pointer and a copy of the name, not the channel object, which
  // may therefore be gone when the reply arrives.
  messenger_->Send(name_, std::move(message),
                   [codec = codec_, name = name_, on_result = std::move(on_result)](const Bytes& reply) {
                     if (reply.empty()) {
                       on_result(MethodResult::NotImplemented(name));
                       return;
                     }
                     std::optional<MethodEnvelope> envelope = codec->DecodeEnvelope(reply);
                     // A reply that has bytes but can't be decoded still reaches the callback, as
                     // an error, so the caller isn't left waiting.
                     if (!envelope) {
                       on_result(MethodResult::Error("decode-error",
                                                     "Malformed reply on channel \"" + name + "\"."));
                     } else if (envelope->success) {
                       on_result(MethodResult::Success(std::move(envelope->result)));
                     } else {
                       on_result(MethodResult::Error(std::move(envelope->code),
                                                     std::move(envelope->message),
                                                     std::move(envelope->details)));
                     }
                   });
}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    messenger_->SetMessageHandler(name_, nullptr);
    return;
  }
  messenger_->SetMessageHandler(
      name_, [codec = codec_, name = name_, handler = std::move(handler)](const Bytes& message,
                                                                         BinaryReplyPtr reply) {
        std::optional<MethodCall> call = codec->DecodeMethodCall(message);
        if (!call) {
          g_log("kestrune-engine", G_LOG_LEVEL_WARNING,
                "malformed method call on \"%s\"; answered as not implemented", name.c_str());
          reply->Send(Bytes());
          return;
        }
        // The sink shares ownership of the reply, so a handler can keep it and answer later. If
        // the last reference goes unanswered, BinaryReply's destructor sends the empty reply,
        // which the caller sees as not implemented.
        handler(*call, std::make_shared<MethodResultSink>(std::move(reply), codec));
      });
}

}  // namespace kestrune::engine
