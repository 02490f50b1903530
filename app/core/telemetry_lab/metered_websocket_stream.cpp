/*
 * Passes a connection's bytes through two GLib filter streams unchanged while one shared
 * WebSocketStreamMeter watches both directions. What is read from the base goes to the meter's
 * frame parser before the caller learns the count, and what the base accepts for writing is added
 * to writtenBytes. The directions have to share a meter because the input check depends on the
 * output total: pendingOutputBytes() subtracts writtenBytes from what was queued or is owed. The
 * wrappers offer GLib's pollable interface beside the blocking calls, and both paths go through
 * the same metering helpers. meteredWebSocketStreamNew sets the meter pointers before it hands the
 * pair out, since reads and writes use them without a null test.
 */
#include "app/core/telemetry_lab/metered_websocket_stream.h"

namespace {

using Meter = std::shared_ptr<kestrune::WebSocketStreamMeter>;

// ---- input -------------------------------------------------------------------------------------

struct KestruneLabMeteredInput {
  // GObject needs the parent instance as the first member: the casts between this struct,
  // GFilterInputStream and GObject all rely on the shared address.
  GFilterInputStream parent;
  // A pointer to a heap-held shared_ptr, because GObject allocates instances as raw memory and
  // runs no C++ constructor or destructor. It is set by hand after creation and deleted in
  // finalize.
  Meter* meter;
};
struct KestruneLabMeteredInputClass {
  GFilterInputStreamClass parent;
};

GType kestrune_lab_metered_input_get_type();
void kestrune_lab_metered_input_pollable_init(GPollableInputStreamInterface* iface);

// The macro builds the get_type function and the parent_class pointer that finalize chains to. It
// finds the class_init and init functions by the kestrune_lab_metered_input prefix, so those names
// have to change together.
G_DEFINE_TYPE_WITH_CODE(KestruneLabMeteredInput, kestrune_lab_metered_input, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, kestrune_lab_metered_input_pollable_init))

GInputStream* baseInput(gpointer stream) { return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream)); }

// Feeds what was read to the meter; a read that breaks a bound becomes an error.
gssize meterInput(gpointer stream, const void* buffer, gssize read, GError** error) {
  // Zero is the end of the stream and a negative value an error the base has already reported,
  // would-block included. Neither carries bytes to meter, and a GError must not be set over
  // another.
  if (read <= 0) return read;
  auto& meter = **reinterpret_cast<KestruneLabMeteredInput*>(stream)->meter;
  const bool withinFrames = meter.frames.feed(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(read));
  // Pongs owed to a client that does not read count as output; twice the budget ends it.
  if (!withinFrames || meter.pendingOutputBytes() > 2 * meter.maxPendingOutputBytes) {
    // With a budget of 1,048,576 bytes the read fails once more than 2,097,152 are pending.
    // admit() refuses the server's own frames past one budget, so the second leaves room for owed
    // replies. The bytes are already in the caller's buffer, but -1 with an error set tells it not
    // to use them.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "WebSocket input beyond the lab's limits");
    return -1;
  }
  return read;
}

gssize kestrune_lab_metered_input_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  const gssize read = g_input_stream_read(baseInput(stream), buffer, count, cancellable, error);
  return meterInput(stream, buffer, read, error);
}

gssize kestrune_lab_metered_input_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  // The null cancellable loses nothing: this interface method receives none, as GLib checks the
  // caller's cancellable before it gets here.
  const gssize read =
      g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(baseInput(stream)), buffer, count, nullptr, error);
  return meterInput(stream, buffer, read, error);
}

gboolean kestrune_lab_metered_input_can_poll(GPollableInputStream* stream) {
  GInputStream* base = baseInput(stream);
  // The base need not be pollable, so its type is tested before the cast. The other pollable
  // methods cast without a test and count on callers having asked can_poll first, as GLib's
  // interface requires.
  return G_IS_POLLABLE_INPUT_STREAM(base) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(base));
}

gboolean kestrune_lab_metered_input_is_readable(GPollableInputStream* stream) {
  return g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(baseInput(stream)));
}

GSource* kestrune_lab_metered_input_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* base = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(baseInput(stream)), cancellable);
  // The new source takes the base's source as a child and calls back with this wrapper as the
  // stream, so the callback reads through the meter and not past it. The child is then referenced
  // by the new source, which is why the local reference is dropped.
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  g_source_unref(base);
  return source;
}

void kestrune_lab_metered_input_finalize(GObject* object) {
  // Gives up this direction's share only; the meter lives on while the other wrapper or the caller
  // still holds it. Deleting null is fine if no meter was ever set. Chaining up must come last, as
  // it ends the object.
  delete reinterpret_cast<KestruneLabMeteredInput*>(object)->meter;
  G_OBJECT_CLASS(kestrune_lab_metered_input_parent_class)->finalize(object);
}

void kestrune_lab_metered_input_class_init(KestruneLabMeteredInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kestrune_lab_metered_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = kestrune_lab_metered_input_read;
}

void kestrune_lab_metered_input_init(KestruneLabMeteredInput* self) { self->meter = nullptr; }

void kestrune_lab_metered_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = kestrune_lab_metered_input_can_poll;
  iface->is_readable = kestrune_lab_metered_input_is_readable;
  iface->create_source = kestrune_lab_metered_input_create_source;
  iface->read_nonblocking = kestrune_lab_metered_input_read_nonblocking;
}

// ---- output ------------------------------------------------------------------------------------

struct KestruneLabMeteredOutput {
  GFilterOutputStream parent;
  Meter* meter;
};
struct KestruneLabMeteredOutputClass {
  GFilterOutputStreamClass parent;
};

GType kestrune_lab_metered_output_get_type();
void kestrune_lab_metered_output_pollable_init(GPollableOutputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(KestruneLabMeteredOutput, kestrune_lab_metered_output, G_TYPE_FILTER_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM, kestrune_lab_metered_output_pollable_init))

GOutputStream* baseOutput(gpointer stream) {
  return g_filter_output_stream_get_base_stream(G_FILTER_OUTPUT_STREAM(stream));
}

gssize countOutput(gpointer stream, gssize written) {
  // Counts what the base took, not what was offered: a write of 1000 bytes that moves 300 adds
  // 300, and the other 700 stay pending. Errors and would-block are negative and leave the total
  // alone.
  if (written > 0) (*reinterpret_cast<KestruneLabMeteredOutput*>(stream)->meter)->writtenBytes += static_cast<std::uint64_t>(written);
  return written;
}

gssize kestrune_lab_metered_output_write(GOutputStream* stream, const void* buffer, gsize count, GCancellable* cancellable,
                            GError** error) {
  return countOutput(stream, g_output_stream_write(baseOutput(stream), buffer, count, cancellable, error));
}

gssize kestrune_lab_metered_output_write_nonblocking(GPollableOutputStream* stream, const void* buffer, gsize count, GError** error) {
  return countOutput(stream, g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(baseOutput(stream)),
                                                                        buffer, count, nullptr, error));
}

gboolean kestrune_lab_metered_output_can_poll(GPollableOutputStream* stream) {
  GOutputStream* base = baseOutput(stream);
  return G_IS_POLLABLE_OUTPUT_STREAM(base) && g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(base));
}

gboolean kestrune_lab_metered_output_is_writable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(baseOutput(stream)));
}

GSource* kestrune_lab_metered_output_create_source(GPollableOutputStream* stream, GCancellable* cancellable) {
  GSource* base = g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(baseOutput(stream)), cancellable);
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  g_source_unref(base);
  return source;
}

void kestrune_lab_metered_output_finalize(GObject* object) {
  delete reinterpret_cast<KestruneLabMeteredOutput*>(object)->meter;
  G_OBJECT_CLASS(kestrune_lab_metered_output_parent_class)->finalize(object);
}

void kestrune_lab_metered_output_class_init(KestruneLabMeteredOutputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kestrune_lab_metered_output_finalize;
  G_OUTPUT_STREAM_CLASS(klass)->write_fn = kestrune_lab_metered_output_write;
}

void kestrune_lab_metered_output_init(KestruneLabMeteredOutput* self) { self->meter = nullptr; }

void kestrune_lab_metered_output_pollable_init(GPollableOutputStreamInterface* iface) {
  iface->can_poll = kestrune_lab_metered_output_can_poll;
  iface->is_writable = kestrune_lab_metered_output_is_writable;
  iface->create_source = kestrune_lab_metered_output_create_source;
  iface->write_nonblocking = kestrune_lab_metered_output_write_nonblocking;
}

}  // namespace

namespace kestrune {

// The wrappers reference the two streams of `base` but not `base` itself, and a GIOStream closes
// when it is disposed, so the caller must keep `base` alive as long as the result is in use. The
// caller owns the returned reference.
GIOStream* meteredWebSocketStreamNew(GIOStream* base, std::shared_ptr<WebSocketStreamMeter> meter) {
  auto* input = static_cast<KestruneLabMeteredInput*>(g_object_new(kestrune_lab_metered_input_get_type(), "base-stream",
                                                        g_io_stream_get_input_stream(base), "close-base-stream", FALSE,
                                                        nullptr));
  input->meter = new Meter(meter);
  auto* output = static_cast<KestruneLabMeteredOutput*>(g_object_new(kestrune_lab_metered_output_get_type(), "base-stream",
                                                          g_io_stream_get_output_stream(base), "close-base-stream",
                                                          FALSE, nullptr));
  // The first wrapper copied the shared_ptr and this one may move it, so the order of the two
  // matters: moved first, the input would get an empty pointer.
  output->meter = new Meter(std::move(meter));
  GIOStream* stream = g_simple_io_stream_new(G_INPUT_STREAM(input), G_OUTPUT_STREAM(output));
  // The simple IO stream holds its own references to both wrappers, so dropping these leaves it as
  // their owner.
  g_object_unref(input);
  g_object_unref(output);
  return stream;
}

}  // namespace kestrune
