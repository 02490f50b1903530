#pragma once
// The one state holder of the layout studio. It edits a working copy of the phone's cockpit layout
// (drag with snapping, edge resize, sliders, visibility, mirror editing), keeps 35 steps of undo,
// writes every finished change to the settings record, and while live sync is on sends the layout
// to the target player's phone: during a drag, resize or slider gesture at most once per 40 ms,
// and always the final layout when the gesture ends. It also applies, saves and deletes templates
// and resets to presets.

#include <sigc++/connection.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/platform/clock.h"
#include "app/core/state/cubit.h"
#include "app/core/storage/state_store.h"
#include "app/features/layout/layout_editor_settings.h"
#include "app/features/layout/layout_editor_state.h"
#include "core/src/cloud/hosted_backend.h"
#include "core/src/layout/layout_edit_geometry.h"
#include "app/features/layout/layout_catalog_cubit.h"
#include "core/src/layout/layout_repository.h"

namespace kestrune {

// Sends a layout to one player's phone (the room's pushCustomLayoutToPlayer).
using LayoutPushSender =
    std::function<void(int playerNumber, const CockpitLayoutConfig& layout, const std::optional<std::string>& slug)>;

struct LayoutEditorDeps {
  std::shared_ptr<LayoutRepository> repository;  // the official template list
  // The holder of that list; made over `repository` when not given.
  std::shared_ptr<LayoutCatalogCubit> catalog;
  std::shared_ptr<LayoutEditorSettings> settings;
  LayoutPushSender push;
  // Where custom templates are kept; none: they live in memory only for this run.
  std::shared_ptr<StateStore> store;
  // The backend a shared template goes to; none (or a null answer): it stays local.
  std::function<std::shared_ptr<HostedBackendClient>()> backend = [] { return HostedBackend::client(); };
  std::shared_ptr<const Clock> clock;  // the system clock when null
};

// Pixel movements of the four edges of an element's box in one resize step.
struct EdgeDeltas {
  double top = 0;
  double left = 0;
  double right = 0;
  double bottom = 0;
};

class LayoutEditorCubit final : public Cubit<LayoutEditorState> {
 public:
  static constexpr std::chrono::microseconds kLivePushInterval{40'000};
  static constexpr int kMinPlayer = 1;
  static constexpr int kMaxPlayer = 8;

  explicit LayoutEditorCubit(LayoutEditorDeps deps);
  ~LayoutEditorCubit() override;

  // Loads the stored layout, face-button style and custom templates, then fetches the official
  // templates. Runs once per holder; later calls do nothing. From then on the studio follows the
  // stored layout and face-button style whenever they change elsewhere (a settings reset, its
  // undo), except while a drag or slider gesture is under way, whose end writes its own.
  void initialize();

  // ---- switches ----
  void selectElement(CockpitElementId id);
  void setLeftTab(LayoutStudioLeftTab tab);
  void setSnapToGrid(bool value);
  void setMirrorSymmetric(bool value);
  void setWithTouchpad(bool value);
  void setOrientation(CockpitOrientation orientation);
  void setButtonStyle(FaceButtonStyle style);
  void setLivePreviewEnabled(bool value);
  // Clamped to 1..8; pushes the layout to the new player when live sync is on.
  void setTargetPlayerNumber(int playerNumber);
  // Sends the working layout now, with `layoutSlug` or else the active template's slug.
  void pushToTargetPlayer(const std::optional<std::string>& layoutSlug = std::nullopt);
  void clearStatusMessage();

  // ---- canvas gestures ----
  // Starts a drag or edge resize of `id` and remembers where the element stands.
  void beginElementDrag(CockpitElementId id);
  // One drag step: the element moves to where it stood when the drag began plus the pointer's
  // whole movement (pixels) on a canvas of `canvas` size, then snaps. Working from the start
  // position, a slow drag leaves a grid line as soon as the total movement is past its radius.
  void dragElementBy(CockpitElementId id, double totalDx, double totalDy, CanvasSize canvas);
  // One drag step to an absolute position (canvas fractions), snapped.
  void updateElementPosition(CockpitElementId id, double x, double y);
  void resizeElementByEdge(CockpitElementId id, CanvasSize canvas, EdgeDeltas deltas);
  void endElementDrag();

  // ---- inspector ----
  void beginInteractiveEdit();
  void setElementCoordinates(CockpitElementId id, std::optional<double> x, std::optional<double> y,
                             bool isContinuousDrag = false);
  void setElementScale(CockpitElementId id, double scale);
  void endInteractiveEdit();
  void centerSelectedHorizontally();
  void centerSelectedVertically();
  void toggleElementVisibility(CockpitElementId id);

  void undo();
  void redo();

  // ---- templates and presets ----
  void applyTemplate(const ControllerLayoutModel& layoutTemplate);
  // Saves the working layout as a new custom template (first in the list). Shared to the public
  // catalogue only when `isPublic`. Saves and deletes run one after another, each on the list the
  // one before left, so none is lost; `done` runs when this one has finished (not once the holder
  // is destroyed).
  void saveCustomTemplate(bool isPublic, const std::string& name, std::function<void()> done = {});
  void deleteCustomTemplate(const std::string& id, std::function<void()> done = {});
  void refreshTemplates(std::function<void()> done = {});
  void resetToDefaultPreset(ControllerStickLayoutPreset preset);
  void applyWiiRemotePreset();
  void resetSelectedElement();

  void close() override;

 private:
  using Job = std::function<void(std::function<void()> finished)>;

  void takeUndoSnapshot();
  void takeGestureSnapshot();
  void commit(const CockpitLayoutConfig& layout);
  void throttledPush(const CockpitLayoutConfig& layout);
  void finishGesture();
  void stepThroughHistory(std::optional<LayoutEditHistory::Move> move);
  void pushIfLive(const std::optional<std::string>& slug = std::nullopt);
  void enqueue(Job job);
  void runNextJob();
  void writeCustomTemplates(const std::vector<ControllerLayoutModel>& list, std::function<void()> written);
  std::int64_t nextTemplateStamp(const std::vector<ControllerLayoutModel>& existing);
  void takeOfficialTemplates();
  void retitleActiveTemplate();
  void followStoredLayout();

  LayoutEditorDeps deps_;
  std::optional<std::chrono::microseconds> lastLivePushAt_;
  bool gestureSnapshotTaken_ = false;
  std::optional<LayoutEditGeometry::Point> dragStart_;
  std::optional<CockpitElementId> dragElement_;
  bool initialized_ = false;
  std::deque<Job> jobs_;
  bool jobRunning_ = false;
  int savesInFlight_ = 0;
  std::int64_t lastTemplateStamp_ = 0;
  StreamSubscription catalogChanges_;
  StreamSubscription settingsChanges_;
  sigc::connection languageChanged_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
