/*
 * Runs one GET as a chain of callbacks on the main loop: start() sends the request, onSent()
 * checks the answer and opens the target, and onRead() takes the body piece by piece until the
 * stream ends. Every outcome goes through finish(), which fills in the result and calls the
 * owner's callback. The steps share one Private, and the fetch holds a reference to itself until
 * finish(), so the raw pointers given to GLib stay valid. Timers and refused redirects do not end
 * the fetch themselves: they note a reason and cancel the pending step, whose callback then
 * reports it.
 */
#include "app/core/update/update_fetch.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdio>

#include "core/src/common/ascii_number.h"
#include "core/src/update/release_source.h"

namespace kestrune {

namespace {
constexpr gsize kChunk = 64 * 1024;

// 1500 ms is formatted from 1.5, so fractions of a second survive.
std::string seconds(std::chrono::milliseconds duration) {
  return ascii::general(static_cast<double>(duration.count()) / 1000.0) + " s";
}
}  // namespace

struct UpdateFetch::Private {
  std::string url;
  UpdateFetchOptions options;
  Progress progress;
  Done done;
  SoupSession* session = nullptr;
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  FILE* file = nullptr;
  guint timer = 0;
  std::optional<std::string> timeoutError;  // set by the timer that cancelled the transfer
  std::optional<std::string> refusedRedirect;
  std::uint64_t total = 0;
  UpdateFetchResult result;
  bool finished = false;
  // Held while an asynchronous step runs, so the fetch outlives its owner's handle.
  std::shared_ptr<UpdateFetch> keepAlive;
};

UpdateFetch::UpdateFetch(std::unique_ptr<Private> p) : p_(std::move(p)) {}

// keepAlive is let go only in finish(), so a fetch that was started arrives here with its timer
// stopped, its file closed and its stream released. The checks cover those fields being unset.
UpdateFetch::~UpdateFetch() {
  if (p_->timer) g_source_remove(p_->timer);
  if (p_->file) std::fclose(p_->file);
  g_clear_object(&p_->stream);
  g_clear_object(&p_->message);
  g_clear_object(&p_->session);
  g_clear_object(&p_->cancellable);
  g_checksum_free(p_->checksum);
}

// Does not call done itself: a pending send or read ends with an error, and its callback goes on
// to finish(). Dropping the handle is no substitute, as the transfer keeps itself alive.
void UpdateFetch::cancel() { g_cancellable_cancel(p_->cancellable); }

struct UpdateFetchSteps {
  // Replaces the running timer, so at most one is armed at a time; a duration of 0 or less only
  // disarms. The Timeout belongs to the GLib source, which deletes it both after firing and on
  // removal.
  static void armTimer(UpdateFetch::Private& p, std::chrono::milliseconds after, std::string error) {
    if (p.timer) g_source_remove(p.timer);
    p.timer = 0;
    if (after.count() <= 0) return;
    struct Timeout {
      UpdateFetch::Private* p;
      std::string error;
    };
    p.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Timeout*>(data);
          // The source is removed on return, so its id must be forgotten first; otherwise the next
          // armTimer() would remove a source that no longer exists.
          t->p->timer = 0;
          // Stored before cancelling so that describe() can report the time-out rather than GLib's
          // cancellation text.
          t->p->timeoutError = t->error;
          g_cancellable_cancel(t->p->cancellable);
          return G_SOURCE_REMOVE;
        },
        new Timeout{&p, std::move(error)}, [](gpointer data) { delete static_cast<Timeout*>(data); });
  }

  // The single way out, guarded so that done runs once. The fetch may be destroyed when this
  // returns, because self can be the last reference; callers must return without touching fetch or
  // p again.
  static void finish(UpdateFetch& fetch, std::optional<std::string> error) {
    auto& p = *fetch.p_;
    if (p.finished) return;
    p.finished = true;
    armTimer(p, std::chrono::milliseconds(0), {});
    // fclose() writes out what is still buffered, so a full disk may show up only here. It runs
    // whatever the outcome, but an earlier error is kept.
    if (p.file && std::fclose(p.file) != 0 && !error) error = "The download could not be written to disk.";
    p.file = nullptr;
    if (p.stream) g_input_stream_close(p.stream, nullptr, nullptr);
    g_clear_object(&p.stream);
    if (p.session) soup_session_abort(p.session);
    p.result.error = std::move(error);
    // Reading the digest closes the checksum: no more data can be added afterwards.
    p.result.sha256 = g_checksum_get_string(p.checksum);
    auto self = std::move(p.keepAlive);
    UpdateFetch::Done done = std::move(p.done);
    if (done) done(std::move(p.result));
  }

  // The stored reasons win because they caused the cancellation; GLib's own message is used when
  // neither is set.
  static std::optional<std::string> describe(UpdateFetch::Private& p, GError* error) {
    if (p.refusedRedirect) return p.refusedRedirect;
    if (p.timeoutError) return p.timeoutError;
    return std::string(error ? error->message : "The request failed.");
  }

  static void readNext(UpdateFetch& fetch) {
    auto& p = *fetch.p_;
    // Armed anew for each piece, so it limits silence and not the whole duration: with 10 s
    // allowed, a piece every 9 s never times out.
    armTimer(p, p.options.idleTimeout, "The download stalled: nothing arrived for " + seconds(p.options.idleTimeout) + ".");
    g_input_stream_read_bytes_async(p.stream, kChunk, G_PRIORITY_DEFAULT, p.cancellable, &UpdateFetchSteps::onRead, &fetch);
  }

  static void onRead(GObject* source, GAsyncResult* async, gpointer data) {
    auto& fetch = *static_cast<UpdateFetch*>(data);
    auto& p = *fetch.p_;
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), async, &error);
    if (bytes == nullptr) {
      auto message = describe(p, error);
      g_clear_error(&error);
      finish(fetch, message);
      return;
    }
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty, non-null block marks the end of the stream, which is the successful finish.
    if (size == 0) {
      g_bytes_unref(bytes);
      finish(fetch, std::nullopt);
      return;
    }
    p.result.received += size;
    // Counted before the piece is hashed or stored. With a cap of 100000, pieces of 65536 and
    // 40000 bytes make 105536, so the second is dropped, though received still includes it.
    // Exactly the cap is allowed.
    if (p.options.maxBytes && p.result.received > p.options.maxBytes) {
      g_bytes_unref(bytes);
      finish(fetch, "The download is larger than the allowed " + std::to_string(p.options.maxBytes) + " bytes.");
      return;
    }
    g_checksum_update(p.checksum, reinterpret_cast<const guchar*>(chunk), size);
    bool written = true;
    if (p.file) {
      written = std::fwrite(chunk, 1, size, p.file) == size;
    } else {
      p.result.body.append(chunk, size);
    }
    g_bytes_unref(bytes);
    if (!written) {
      finish(fetch, "The download could not be written to disk.");
      return;
    }
    if (p.progress) p.progress(p.result.received, p.total);
    // A cancel() from within the progress callback does not set finished; the next read then fails
    // and reports it.
    if (!p.finished) readNext(fetch);
  }

  static void onSent(GObject* source, GAsyncResult* async, gpointer data) {
    auto& fetch = *static_cast<UpdateFetch*>(data);
    auto& p = *fetch.p_;
    GError* error = nullptr;
    p.stream = soup_session_send_finish(SOUP_SESSION(source), async, &error);
    if (p.stream == nullptr) {
      auto message = describe(p, error);
      g_clear_error(&error);
      finish(fetch, message);
      return;
    }
    armTimer(p, std::chrono::milliseconds(0), {});
    p.result.status = soup_message_get_status(p.message);
    // Leaves error empty, so the owner has to look at status as well to tell this from a success.
    if (p.result.status != SOUP_STATUS_OK) {
      finish(fetch, std::nullopt);
      return;
    }
    SoupMessageHeaders* headers = soup_message_get_response_headers(p.message);
    // Without an announced length total stays 0 and passes the check below, leaving the cap to
    // onRead().
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      p.total = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    }
    if (p.options.maxBytes && p.total > p.options.maxBytes) {
      finish(fetch, "The download is larger than the allowed " + std::to_string(p.options.maxBytes) + " bytes.");
      return;
    }
    if (!p.options.targetFile.empty()) {
      // The "x" makes the open fail if the file already exists. finish() closes the file but does
      // not delete it, so a retry to the same path needs the old one removed first.
      p.file = std::fopen(p.options.targetFile.c_str(), "wbx");
      if (p.file == nullptr) {
        finish(fetch, "The download could not be saved to " + p.options.targetFile + ".");
        return;
      }
    }
    readNext(fetch);
  }

  static void onRestarted(SoupMessage* message, gpointer data) {
    auto& p = *static_cast<UpdateFetch::Private*>(data);
    // By the time "restarted" is emitted the message already carries the new address, so this
    // checks the target before it is requested.
    gchar* target = g_uri_to_string(soup_message_get_uri(message));
    if (auto refusal = updateUrlRefusal(target, p.options.allowLoopbackHttp)) {
      p.refusedRedirect = "Refused a redirect: " + *refusal;
      g_cancellable_cancel(p.cancellable);
    }
    g_free(target);
  }
};

std::shared_ptr<UpdateFetch> UpdateFetch::start(const std::string& url, UpdateFetchOptions options, Progress progress, Done done) {
  auto p = std::make_unique<Private>();
  p->url = url;
  p->options = std::move(options);
  p->progress = std::move(progress);
  p->done = std::move(done);
  std::shared_ptr<UpdateFetch> fetch(new UpdateFetch(std::move(p)));
  auto& d = *fetch->p_;
  // A deliberate reference cycle, broken by finish(). Each path below must therefore lead there,
  // through failSoon() or the send callback.
  d.keepAlive = fetch;

  auto failSoon = [&](std::string error) {
    // Answer on the loop, never inside start(), so callers see one order of events.
    struct Later {
      std::shared_ptr<UpdateFetch> fetch;
      std::string error;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          UpdateFetchSteps::finish(*later->fetch, later->error);
          return G_SOURCE_REMOVE;
        },
        new Later{fetch, std::move(error)}, [](gpointer data) { delete static_cast<Later*>(data); });
  };

  if (auto refusal = updateUrlRefusal(url, d.options.allowLoopbackHttp)) {
    failSoon(*refusal);
    return fetch;
  }
  d.session = soup_session_new();
  if (!d.options.caFile.empty()) {
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(d.options.caFile.c_str(), &error);
    if (database == nullptr) {
      failSoon(std::string("The certificate authority could not be read: ") + error->message);
      g_clear_error(&error);
      return fetch;
    }
    soup_session_set_tls_database(d.session, database);
    g_object_unref(database);
  }
  d.message = soup_message_new("GET", url.c_str());
  if (d.message == nullptr) {
    failSoon("Not a valid address: " + url);
    return fetch;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(d.message);
  for (const auto& [name, value] : d.options.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  // The handler gets the Private itself, whose address stays fixed for as long as the fetch lives.
  g_signal_connect(d.message, "restarted", G_CALLBACK(&UpdateFetchSteps::onRestarted), &d);
  UpdateFetchSteps::armTimer(d, d.options.connectTimeout, "No answer within " + seconds(d.options.connectTimeout) + ".");
  soup_session_send_async(d.session, d.message, G_PRIORITY_DEFAULT, d.cancellable, &UpdateFetchSteps::onSent, fetch.get());
  return fetch;
}

}  // namespace kestrune
