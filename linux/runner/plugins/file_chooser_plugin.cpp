// Host half of the file chooser: the desktop's own open and save dialogs (GtkFileChooserNative,
// so a sandbox's portal is used where there is one). Answers the chosen path, or null on cancel.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "engine/desktop_plugin_channels.h"
#include "engine/method_channel.h"
#include "linux/runner/plugins/plugin_support.h"

namespace kestrune_plugins {

namespace {

using kestrune::engine::EncodableList;
using kestrune::engine::EncodableValue;
using kestrune::engine::MethodCall;
using kestrune::engine::MethodChannel;
using kestrune::engine::MethodResultSink;
namespace channels = kestrune::engine::plugins;

// Carries the reply from Show to OnResponse, because the dialog answers only after the method
// handler has returned. Show allocates one per dialog and OnResponse frees it.
struct PendingChoice {
  std::shared_ptr<MethodResultSink> result;
  GtkFileChooserNative* dialog;
};

// Takes over the PendingChoice that Show allocated, so it is freed on return whatever the
// response. Only an accept can fill the answer; cancelling or closing the dialog leaves the
// default null, which still goes out as a success and not as an error.
void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
  EncodableValue answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK hands back a newly allocated string, freed here at the end of the block, or null when
    // the choice has no local path; the answer then stays null, as for a cancel.
    g_autofree gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path) answer = EncodableValue(std::string(path));
  }
  pending->result->Success(answer);
  // Drops the reference that gtk_file_chooser_native_new returned in Show. GTK does not own native
  // dialogs, so without this each choice would leak one.
  g_object_unref(dialog);
}

class FileChooserPlugin {
 public:
  explicit FileChooserPlugin(Registrar registrar)
      : registrar_(std::move(registrar)), channel_(registrar_->messenger(), channels::kFileChooserChannel) {
    channel_.SetMethodCallHandler([this](const MethodCall& call, std::shared_ptr<MethodResultSink> result) {
      // One flag steers the shared path: "saveFile" gives true, "openFile" false, and other names
      // are refused before a dialog is built.
      const bool save = call.method == "saveFile";
      if (!save && call.method != "openFile") {
        result->NotImplemented();
        return;
      }
      Show(save, call.arguments, std::move(result));
    });
  }
  // The handler captures this, so it is taken off the channel before the members go.
  ~FileChooserPlugin() { channel_.SetMethodCallHandler(nullptr); }

 private:
  void Show(bool save, const EncodableValue& options, std::shared_ptr<MethodResultSink> result) {
    using channels::EntryOr;
    const std::string title = EntryOr<std::string>(options, "title", save ? "Save File" : "Open File");
    const std::string accept = EntryOr<std::string>(options, "acceptLabel", "");
    // A null accept label makes GTK use its default button text; an empty one would not.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), HostWindow(*registrar_), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        accept.empty() ? nullptr : accept.c_str(), nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    const std::string directory = EntryOr<std::string>(options, "initialDirectory", "");
    if (!directory.empty()) gtk_file_chooser_set_current_folder(chooser, directory.c_str());
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      const std::string name = EntryOr<std::string>(options, "suggestedName", "");
      if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
    if (const auto* extensions = channels::FindEntry(options, "extensions")) {
      if (const auto* list = extensions->GetIf<EncodableList>(); list && !list->empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string label;
        // Builds the patterns and the visible label together: "png" and "jpg" give *.png and *.jpg
        // under the label "*.png, *.jpg". Entries that are empty or not strings are skipped.
        for (const EncodableValue& e : *list) {
          const auto* ext = e.GetIf<std::string>();
          if (!ext || ext->empty()) continue;
          const std::string pattern = "*." + *ext;
          gtk_file_filter_add_pattern(filter, pattern.c_str());
          label += (label.empty() ? "" : ", ") + pattern;
        }
        gtk_file_filter_set_name(filter, label.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* pending = new PendingChoice{std::move(result), dialog};
    // Connected before the dialog is shown, so that no response can be missed; from here on the
    // handler owns pending.
    g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  Registrar registrar_;
  MethodChannel channel_;
};

}  // namespace

void RegisterFileChooserPlugin(Registrar registrar) { registrar->KeepAlive(std::make_shared<FileChooserPlugin>(registrar)); }

}  // namespace kestrune_plugins
