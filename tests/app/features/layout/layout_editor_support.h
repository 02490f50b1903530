/*
 * Gives the studio tests one fixture that builds an editor over recorded collaborators. deps()
 * wires the settings record, the push sender, the state store, the clock and the backend together,
 * and make() builds the editor from them. Calls on the editor then show up in `settings` and
 * `pushes`, which tests read next to state(). Tests that need another collaborator change the
 * deps() result before they build the editor themselves.
 */
#pragma once
// The layout studio's holder with recording stand-ins: a settings record that counts its writes,
// a push sender that keeps every push with its time, a manual clock, a private state store and
// the in-process backend.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/state/broadcast_stream.h"
#include "app/features/layout/layout_editor_cubit.h"
#include "tests/app/helpers/app_test_helpers.h"
#include "tests/support/fake_hosted_backend.h"
#include "tests/support/manual_clock.h"
#include "tests/support/preset_cache.h"

namespace kestrune::layout_test {

using E = CockpitElementId;
using namespace std::chrono_literals;

// Keeps what the studio writes in plain fields. The setters do not notify listeners; only
// writeElsewhere() does, so the studio's own writes do not come back to it as outside changes.
class RecordingSettings final : public LayoutEditorSettings {
 public:
  CockpitLayoutConfig cockpitLayoutConfig() const override { return layout; }
  FaceButtonStyle faceButtonStyle() const override { return style; }
  void setCockpitLayoutConfig(const CockpitLayoutConfig& config) override {
    layout = config;
    ++layoutWrites;
  }
  void applyLayout(const ControllerLayoutModel& model) override {
    layout = model.layoutData;
    style = model.buttonStyle;
    ++layoutWrites;
  }
  void setFaceButtonStyle(FaceButtonStyle value) override { style = value; }
  void setVirtualTouchpadEnabled(bool value) override { touchpad = value; }
  StreamSubscription listen(std::function<void()> listener) override {
    // The stream needs an element type, but the number carries nothing; listeners are told only
    // that something changed and read the record themselves.
    return changes.listen([listener = std::move(listener)](const int&) { listener(); });
  }
  // Another part of the program writes the record (the studio hears it on the loop).
  void writeElsewhere(const CockpitLayoutConfig& config, FaceButtonStyle value) {
    layout = config;
    style = value;
    changes.add(0);
  }

  CockpitLayoutConfig layout = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric);
  FaceButtonStyle style = FaceButtonStyle::xbox;
  // Empty until the studio first sets it, so a test can tell "set to false" from "not set".
  std::optional<bool> touchpad;
  int layoutWrites = 0;
  BroadcastStream<int> changes;
};

// `at` comes from the manual clock, so the gaps between pushes are exact.
struct SentPush {
  int player;
  CockpitLayoutConfig layout;
  std::optional<std::string> slug;
  std::chrono::microseconds at;
};

class LayoutEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bundle = std::getenv("KESTRUNE_BUNDLE_DIR");
    // The presets are read from disk, from KESTRUNE_BUNDLE_DIR or else from "bundle" under the
    // working directory. A fatal failure here keeps the test body from running without them.
    ASSERT_EQ(CockpitLayoutConfig::preloadPresets(std::filesystem::path(bundle ? bundle : "bundle") / "data/ui_assets"), 3);
    openStore();
  }
  void TearDown() override {
    // Not every test makes an editor through the fixture, hence the check.
    if (editor) editor->close();
    editor.reset();
    kestrune::testing::forgetCockpitPresets();
  }

  // Apart from SetUp so that a test can drop the store and open the same folder again, as a
  // restart would.
  void openStore() { store = StateStore::open(dir.path()); }

  LayoutEditorDeps deps() {
    LayoutEditorDeps d;
    d.repository = repository;
    d.settings = settings;
    d.push = [this](int player, const CockpitLayoutConfig& layout, const std::optional<std::string>& slug) {
      pushes.push_back({player, layout, slug, clock->monotonicNow()});
    };
    d.store = store;
    // Looked up at each call, unlike the pointers above, which are copied when deps() runs.
    d.backend = [this]() -> std::shared_ptr<HostedBackendClient> {
      if (client) return client;
      return backend;
    };
    d.clock = clock;
    return d;
  }

  // Replaces the previous editor, so references from an earlier make() are no longer valid.
  LayoutEditorCubit& make() {
    editor = std::make_unique<LayoutEditorCubit>(deps());
    return *editor;
  }

  const LayoutEditorState& state() const { return editor->state(); }
  CockpitElementPlacement placement(E id) const { return state().activeCanvasLayout().placementOf(id); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingSettings> settings = std::make_shared<RecordingSettings>();
  std::shared_ptr<LayoutRepository> repository = std::make_shared<LayoutRepository>();
  std::shared_ptr<testing::FakeHostedBackend> backend;
  // A real client (of the stand-in backend, say); wins over `backend` when set.
  std::shared_ptr<HostedBackendClient> client;
  std::vector<SentPush> pushes;
  // Declared before the store, so it is destroyed after it.
  test::TempDir dir;
  std::shared_ptr<StateStore> store;
  std::unique_ptr<LayoutEditorCubit> editor;
};

}  // namespace kestrune::layout_test
