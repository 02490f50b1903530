/*
 * Holds the layout studio's working layout and carries each edit from the canvas or inspector to
 * the settings record and, in live preview, to the target player's phone. One-off edits take an
 * undo snapshot and write at once; gestures take one snapshot at their first real change, send
 * throttled previews and write when they end. Changes also come in from outside, through listeners
 * on the settings, the template catalogue and the language. Saving and deleting custom templates
 * goes through a job queue, so the stored list and the backend see one job at a time.
 */
#include "app/features/layout/layout_editor_cubit.h"

#include <algorithm>
#include <cmath>

#include <glib.h>

#include "app/core/theme/text_language.h"
#include "core/src/common/log_domains.h"
#include "core/src/common/text_sanitize.h"
#include "core/src/layout/custom_layout_templates.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {
namespace {

using Geometry = LayoutEditGeometry;

// Smaller changes are ignored: moving x from 0.5 to 0.5004 does nothing, while 0.502 counts as an
// edit. The comparison is with the element's present place, so slow slider steps add up until they
// pass the limit.
constexpr double kMinMove = 0.001;
constexpr double kMinScaleChange = 0.002;

void clearGuides(LayoutEditorState& s) {
  s.activeSnapX.reset();
  s.activeSnapY.reset();
}

}  // namespace

LayoutEditorState LayoutEditorState::initial() {
  LayoutEditorState s;
  s.activeTemplateTitle = AppStrings::catalogAsymmetricTitle();
  s.templates = ControllerLayoutCatalog::builtInLayouts();
  return s;
}

// The repository is filled in before the catalogue, because a default catalogue is built on that
// same repository. Settings, store, push and backend may stay unset, and the methods test them
// before use.
LayoutEditorCubit::LayoutEditorCubit(LayoutEditorDeps deps)
    : Cubit(LayoutEditorState::initial()), deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = std::make_shared<SystemClock>();
  if (!deps_.repository) deps_.repository = std::make_shared<LayoutRepository>();
  if (!deps_.catalog) deps_.catalog = std::make_shared<LayoutCatalogCubit>(deps_.repository);
  // The catalogue also changes between fetches (its built-ins re-titled after a language switch).
  catalogChanges_ = deps_.catalog->listen([this](const LayoutCatalogState&) { takeOfficialTemplates(); });
  languageChanged_ = signalLanguageChanged().connect([this] { retitleActiveTemplate(); });
}

LayoutEditorCubit::~LayoutEditorCubit() {
  *alive_ = false;
  languageChanged_.disconnect();
}

// Listeners are cut before the catalogue is closed, so closing it cannot call back into this
// holder. The catalogue is closed along with the studio even when it was passed in, so it must not
// be one that another screen still uses.
void LayoutEditorCubit::close() {
  *alive_ = false;
  catalogChanges_.cancel();
  settingsChanges_.cancel();
  languageChanged_.disconnect();
  deps_.catalog->close();
  Cubit::close();
}

// ---- shared steps ---------------------------------------------------------------------------------

void LayoutEditorCubit::takeUndoSnapshot() {
  // Must run before the working layout is replaced, since it records the layout that is in the
  // state at that moment. It also emits, so callers have to read state() again afterwards; a copy
  // taken earlier would bring back the old undo stack.
  LayoutEditorState next = state();
  const LayoutEditHistory history = next.history().withSnapshot(next.workingConfig);
  next.undoStack = history.undoStack;
  next.redoStack = history.redoStack;
  emit(std::move(next));
}

// Makes a whole gesture one undo step: thirty drag steps that move an element call this thirty
// times, but the flag lets only the first through. The flag also tells finishGesture() that
// something changed.
void LayoutEditorCubit::takeGestureSnapshot() {
  if (gestureSnapshotTaken_) return;
  takeUndoSnapshot();
  gestureSnapshotTaken_ = true;
}

// The way out for one-off edits; the caller takes the undo snapshot first. The state is emitted
// before the settings are written, so when that write reaches followStoredLayout() the two layouts
// are already equal and it is not mistaken for an outside change.
void LayoutEditorCubit::commit(const CockpitLayoutConfig& layout) {
  LayoutEditorState next = state();
  next.workingConfig = layout;
  clearGuides(next);
  emit(std::move(next));
  if (deps_.settings) deps_.settings->setCockpitLayoutConfig(layout);
  pushIfLive();
}

void LayoutEditorCubit::pushIfLive(const std::optional<std::string>& slug) {
  if (state().isLivePreviewEnabled) pushToTargetPlayer(slug);
}

// Steps that come too soon after the last preview are dropped, not queued, so the phone may lag
// behind during a gesture. finishGesture() makes up for it by sending the final layout without the
// throttle.
void LayoutEditorCubit::throttledPush(const CockpitLayoutConfig& layout) {
  if (!state().isLivePreviewEnabled) return;
  const auto now = deps_.clock->monotonicNow();
  if (lastLivePushAt_ && now - *lastLivePushAt_ < kLivePushInterval) return;
  lastLivePushAt_ = now;
  if (deps_.push) deps_.push(state().targetPlayerNumber, layout, state().activeTemplateSlug);
}

// The end of a drag, resize or slider gesture: the settings record gets the final layout and, when
// live, the phone too, whatever the throttle dropped on the way. A gesture that changed nothing
// (a click without movement) writes and sends nothing.
void LayoutEditorCubit::finishGesture() {
  // The flag is read before it is reset, because the reset prepares for the next gesture and also
  // lets followStoredLayout() react again.
  const bool changed = gestureSnapshotTaken_;
  gestureSnapshotTaken_ = false;
  dragStart_.reset();
  dragElement_.reset();
  if (!changed) return;
  if (deps_.settings) deps_.settings->setCockpitLayoutConfig(state().workingConfig);
  pushIfLive();
}

// Sends regardless of the live switch, so callers check it themselves or go through pushIfLive().
// Without a slug of its own, the call sends the active template's.
void LayoutEditorCubit::pushToTargetPlayer(const std::optional<std::string>& layoutSlug) {
  if (!deps_.push) return;
  deps_.push(state().targetPlayerNumber, state().workingConfig, layoutSlug ? layoutSlug : state().activeTemplateSlug);
}

// ---- start ----------------------------------------------------------------------------------------

void LayoutEditorCubit::initialize() {
  // Runs once. A second call would load the record and the stored templates over the studio's
  // state again.
  if (initialized_ || isClosed()) return;
  initialized_ = true;
  LayoutEditorState next = state();
  if (deps_.settings) {
    next.workingConfig = deps_.settings->cockpitLayoutConfig();
    next.buttonStyle = deps_.settings->faceButtonStyle();
  }
  if (deps_.store) {
    // A missing or unreadable value gives an empty template list, not an error.
    const StateStore::ReadResult stored = deps_.store->read(CustomLayoutTemplates::kStoreKey);
    next.customTemplates = stored.value ? CustomLayoutTemplates::read(*stored.value) : std::vector<ControllerLayoutModel>{};
  }
  next.targetPlayerNumber = std::clamp(next.targetPlayerNumber, kMinPlayer, kMaxPlayer);
  emit(std::move(next));
  // Listening starts after the record's layout and style have been emitted, so the first
  // comparison is made against the loaded values and not the defaults.
  if (deps_.settings) settingsChanges_ = deps_.settings->listen([this] { followStoredLayout(); });
  refreshTemplates();
}

// The record's layout or face-button style differs from the studio's: something else changed it
// (the studio's own writes leave the two equal). The studio shows it at once; its undo steps back
// to what it showed before.
void LayoutEditorCubit::followStoredLayout() {
  // During a gesture that has changed something, the working layout is ahead of the record, and
  // following the record would throw the unfinished edit away. The gesture's final write then
  // replaces what the record held.
  if (isClosed() || !deps_.settings || gestureSnapshotTaken_) return;
  const CockpitLayoutConfig stored = deps_.settings->cockpitLayoutConfig();
  const FaceButtonStyle style = deps_.settings->faceButtonStyle();
  if (stored == state().workingConfig && style == state().buttonStyle) return;
  // A change of style alone takes no snapshot, because undo restores layouts and not styles.
  if (!(stored == state().workingConfig)) takeUndoSnapshot();
  LayoutEditorState next = state();
  next.workingConfig = stored;
  next.buttonStyle = style;
  clearGuides(next);
  emit(std::move(next));
}

// The official list comes through the catalogue holder, which keeps the built-ins until the
// repository answers with rows.
void LayoutEditorCubit::refreshTemplates(std::function<void()> done) {
  // The check on alive guards only the studio's own step. The caller's done runs in either case,
  // so it must not assume that the studio still exists.
  deps_.catalog->load([this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)] {
    const auto live = alive.lock();
    if (live && *live) takeOfficialTemplates();
    if (done) done();
  });
}

// The toolbar's title follows its template when that template only changed its texts.
void LayoutEditorCubit::takeOfficialTemplates() {
  const std::vector<ControllerLayoutModel>& layouts = deps_.catalog->state().layouts;
  const std::vector<ControllerLayoutModel>& community = deps_.catalog->state().community;
  // The catalogue also emits when just its loading flag changes. Comparing both lists keeps those
  // emits from redrawing the studio.
  if (isClosed() || (state().templates == layouts && state().communityTemplates == community)) return;
  LayoutEditorState next = state();
  next.communityTemplates = community;
  const auto bySlug = [&](const std::vector<ControllerLayoutModel>& list) {
    return std::find_if(list.begin(), list.end(),
                        [&](const ControllerLayoutModel& t) { return t.slug == next.activeTemplateSlug; });
  };
  const std::vector<ControllerLayoutModel>& current = next.templates.items();
  const auto before = bySlug(current);
  const auto after = bySlug(layouts);
  // The title is replaced only if it was still the template's own. With the toolbar and the old
  // template both at "A" and the new one at "B", it becomes "B"; a toolbar title that already
  // differs is left alone.
  if (before != current.end() && after != layouts.end() && before->id == after->id &&
      before->title == next.activeTemplateTitle) {
    next.activeTemplateTitle = after->title;
  }
  // Assigned after the title check, since the iterator "before" points into the old list and would
  // dangle once that list is replaced.
  next.templates = layouts;
  emit(std::move(next));
}

// A built-in template's or stick preset's title in the toolbar is a catalogue text as well.
void LayoutEditorCubit::retitleActiveTemplate() {
  if (isClosed()) return;
  // The current title is handed in along with the slug, and getting the same title back means
  // there is nothing to emit.
  const std::string title = ControllerLayoutCatalog::titleFor(state().activeTemplateSlug, state().activeTemplateTitle);
  if (title == state().activeTemplateTitle) return;
  LayoutEditorState next = state();
  next.activeTemplateTitle = title;
  emit(std::move(next));
}

// ---- switches -------------------------------------------------------------------------------------

void LayoutEditorCubit::selectElement(CockpitElementId id) {
  if (state().selectedElement == id) return;
  LayoutEditorState next = state();
  next.selectedElement = id;
  clearGuides(next);
  emit(std::move(next));
}

void LayoutEditorCubit::setLeftTab(LayoutStudioLeftTab tab) {
  if (state().leftTab == tab) return;
  LayoutEditorState next = state();
  next.leftTab = tab;
  emit(std::move(next));
}

void LayoutEditorCubit::setSnapToGrid(bool value) {
  LayoutEditorState next = state();
  next.snapToGrid = value;
  clearGuides(next);
  emit(std::move(next));
}

void LayoutEditorCubit::setMirrorSymmetric(bool value) {
  LayoutEditorState next = state();
  next.mirrorSymmetric = value;
  emit(std::move(next));
}

// Changes the mode and not the layout, so there is no undo step. The guides are cleared because
// they were worked out for the canvas shown before.
void LayoutEditorCubit::setWithTouchpad(bool value) {
  if (state().withTouchpad == value) return;
  LayoutEditorState next = state();
  next.withTouchpad = value;
  clearGuides(next);
  emit(std::move(next));
  if (deps_.settings) deps_.settings->setVirtualTouchpadEnabled(value);
}

void LayoutEditorCubit::setOrientation(CockpitOrientation orientation) {
  if (state().workingConfig.orientation == orientation) return;
  takeUndoSnapshot();
  commit(state().workingConfig.copyWith(orientation));
}

// The style is emitted before it is stored, for the same reason as in commit(): the settings
// listener must find both sides equal.
void LayoutEditorCubit::setButtonStyle(FaceButtonStyle style) {
  if (state().buttonStyle == style) return;
  LayoutEditorState next = state();
  next.buttonStyle = style;
  emit(std::move(next));
  if (deps_.settings) deps_.settings->setFaceButtonStyle(style);
}

void LayoutEditorCubit::setLivePreviewEnabled(bool value) {
  LayoutEditorState next = state();
  next.isLivePreviewEnabled = value;
  emit(std::move(next));
  // Switching on sends the present layout at once, so the phone does not have to wait for the next
  // edit.
  if (value) pushToTargetPlayer();
}

void LayoutEditorCubit::setTargetPlayerNumber(int playerNumber) {
  // Clamped before the comparison, so an out-of-range number that lands on the current player
  // counts as no change.
  const int player = std::clamp(playerNumber, kMinPlayer, kMaxPlayer);
  if (state().targetPlayerNumber == player) return;
  LayoutEditorState next = state();
  next.targetPlayerNumber = player;
  emit(std::move(next));
  pushIfLive();
}

void LayoutEditorCubit::clearStatusMessage() {
  // A share failure needs no test of its own, because it is set together with either the saved
  // title or the still-shared title.
  if (!state().statusMessage && !state().statusStillShared) return;
  LayoutEditorState next = state();
  next.statusMessage.reset();
  next.statusShareFailure.reset();
  next.statusStillShared.reset();
  emit(std::move(next));
}

// ---- canvas gestures ------------------------------------------------------------------------------

void LayoutEditorCubit::beginElementDrag(CockpitElementId id) {
  // Resetting the flag gives the new drag its own undo step. No snapshot is taken yet, so a click
  // that moves nothing leaves the history as it was.
  gestureSnapshotTaken_ = false;
  const CockpitElementPlacement placement = state().activeCanvasLayout().placementOf(id);
  dragStart_ = Geometry::Point{placement.x, placement.y};
  dragElement_ = id;
  LayoutEditorState next = state();
  next.selectedElement = id;
  clearGuides(next);
  next.statusMessage.reset();
  next.statusShareFailure.reset();
  emit(std::move(next));
}

// The distances are totals since the drag began, not steps since the last call. They are added to
// the remembered start and not to the element's present place, which may have been snapped;
// otherwise each snap would shift the steps after it.
void LayoutEditorCubit::dragElementBy(CockpitElementId id, double totalDx, double totalDy, CanvasSize canvas) {
  if (dragElement_ != id || !dragStart_) {
    // A step without its start (or for another element) starts from where the element stands.
    const CockpitElementPlacement placement = state().activeCanvasLayout().placementOf(id);
    dragStart_ = Geometry::Point{placement.x, placement.y};
    dragElement_ = id;
  }
  const auto target = Geometry::dragTarget(*dragStart_, totalDx, totalDy, canvas);
  // No target, no step: the element stays where it is, and the remembered start is kept for the
  // next call.
  if (!target) return;
  updateElementPosition(id, target->x, target->y);
}

void LayoutEditorCubit::updateElementPosition(CockpitElementId id, double x, double y) {
  const LayoutEditorState& current = state();
  const SnapOutcome snapped =
      Geometry::snap(id, x, y, current.activeCanvasLayout(), current.snapToGrid, current.mirrorSymmetric);
  CockpitLayoutConfig layout = Geometry::moveElement(current.workingConfig, id, snapped.x, snapped.y,
                                                     current.withTouchpad, current.mirrorSymmetric);
  // The snapshot has to come before the new layout is emitted, and "next" is read after it so that
  // it carries the new undo stack.
  if (!(layout == current.workingConfig)) takeGestureSnapshot();
  LayoutEditorState next = state();
  const bool moved = !(layout == next.workingConfig);
  next.workingConfig = std::move(layout);
  next.selectedElement = id;
  next.activeSnapX = snapped.guideX;
  next.activeSnapY = snapped.guideY;
  // Emitted even when the layout is unchanged, because the selection or the snap guides may still
  // differ. The preview goes out only for a real move.
  emit(std::move(next));
  if (moved) throttledPush(state().workingConfig);
}

// Unlike a drag, the edge deltas are applied to the element's present size, so a caller must pass
// the change since the last call and not the total since the start.
void LayoutEditorCubit::resizeElementByEdge(CockpitElementId id, CanvasSize canvas, EdgeDeltas deltas) {
  const LayoutEditorState& current = state();
  const CockpitElementPlacement before = current.activeCanvasLayout().placementOf(id);
  const CockpitElementPlacement after =
      before.resizeEdge(canvas, id, current.withTouchpad, deltas.top, deltas.left, deltas.right, deltas.bottom);
  // An edge that cannot move any further leaves the placement equal, so no undo step or write
  // comes of it.
  if (after == before) return;
  takeGestureSnapshot();
  LayoutEditorState next = state();
  next.workingConfig = next.workingConfig.updateElement(id, after, next.withTouchpad);
  next.selectedElement = id;
  emit(std::move(next));
  throttledPush(state().workingConfig);
}

void LayoutEditorCubit::endElementDrag() {
  LayoutEditorState next = state();
  clearGuides(next);
  // The guides are cleared even when nothing moved, since finishGesture() returns early in that
  // case.
  emit(std::move(next));
  finishGesture();
}

// ---- inspector ------------------------------------------------------------------------------------

void LayoutEditorCubit::beginInteractiveEdit() { gestureSnapshotTaken_ = false; }

void LayoutEditorCubit::endInteractiveEdit() { finishGesture(); }

// An axis left empty keeps its present value. A continuous edit shares one undo step and is stored
// by endInteractiveEdit(); any other edit is its own undo step and is stored at once by commit().
void LayoutEditorCubit::setElementCoordinates(CockpitElementId id, std::optional<double> x, std::optional<double> y,
                                              bool isContinuousDrag) {
  const LayoutEditorState& current = state();
  const CockpitElementPlacement p = current.activeCanvasLayout().placementOf(id);
  const double nx = Geometry::clampPosition(x.value_or(p.x));
  const double ny = Geometry::clampPosition(y.value_or(p.y));
  if (std::fabs(p.x - nx) < kMinMove && std::fabs(p.y - ny) < kMinMove) return;
  if (isContinuousDrag) {
    takeGestureSnapshot();
  } else {
    takeUndoSnapshot();
  }
  // The state is read afresh here because the snapshot above has just emitted a new one.
  const CockpitLayoutConfig layout =
      Geometry::moveElement(state().workingConfig, id, nx, ny, state().withTouchpad, state().mirrorSymmetric);
  if (!isContinuousDrag) {
    commit(layout);
    return;
  }
  LayoutEditorState next = state();
  next.workingConfig = layout;
  clearGuides(next);
  emit(std::move(next));
  throttledPush(layout);
}

// Always treated as part of a gesture: it takes the gesture's snapshot but does not write the
// settings, so endInteractiveEdit() must follow for the scale to be stored.
void LayoutEditorCubit::setElementScale(CockpitElementId id, double scale) {
  const double s = Geometry::clampScale(scale);
  if (std::fabs(state().activeCanvasLayout().placementOf(id).scale - s) < kMinScaleChange) return;
  takeGestureSnapshot();
  LayoutEditorState next = state();
  next.workingConfig = Geometry::scaleElement(next.workingConfig, id, s, next.withTouchpad, next.mirrorSymmetric);
  clearGuides(next);
  emit(std::move(next));
  throttledPush(state().workingConfig);
}

// 0.5 is the middle of the axis, and the empty y leaves the height alone. An element that is
// already centred makes no undo step.
void LayoutEditorCubit::centerSelectedHorizontally() { setElementCoordinates(state().selectedElement, 0.5, {}); }

void LayoutEditorCubit::centerSelectedVertically() { setElementCoordinates(state().selectedElement, {}, 0.5); }

void LayoutEditorCubit::toggleElementVisibility(CockpitElementId id) {
  // Elements that may not be hidden are turned away before the snapshot, so the attempt leaves no
  // empty undo step.
  if (!cockpit_element::spec(id).canHide) return;
  const bool visible = !state().activeCanvasLayout().placementOf(id).visible;
  takeUndoSnapshot();
  commit(Geometry::setElementVisible(state().workingConfig, id, visible, state().withTouchpad,
                                     state().mirrorSymmetric));
}

// The present layout is handed to the history along with the stacks, because it is not on either
// of them yet.
void LayoutEditorCubit::undo() { stepThroughHistory(state().history().undo(state().workingConfig)); }

void LayoutEditorCubit::redo() { stepThroughHistory(state().history().redo(state().workingConfig)); }

// Only the layout moves: selection, style, touchpad mode and the active template stay.
void LayoutEditorCubit::stepThroughHistory(std::optional<LayoutEditHistory::Move> move) {
  // No move means that there is nothing to step to in that direction, and nothing is emitted or
  // stored.
  if (!move) return;
  LayoutEditorState next = state();
  next.workingConfig = std::move(move->layout);
  next.undoStack = move->history.undoStack;
  next.redoStack = move->history.redoStack;
  clearGuides(next);
  emit(std::move(next));
  if (deps_.settings) deps_.settings->setCockpitLayoutConfig(state().workingConfig);
  pushIfLive();
}

// ---- presets --------------------------------------------------------------------------------------

void LayoutEditorCubit::applyTemplate(const ControllerLayoutModel& layoutTemplate) {
  // Taken first, so that undo brings back the layout from before the template. The style and the
  // template's name are not part of the history and stay as the template set them.
  takeUndoSnapshot();
  LayoutEditorState next = state();
  next.workingConfig = layoutTemplate.layoutData;
  next.buttonStyle = layoutTemplate.buttonStyle;
  next.activeTemplateSlug = layoutTemplate.slug;
  next.activeTemplateTitle = layoutTemplate.title;
  clearGuides(next);
  emit(std::move(next));
  if (deps_.settings) deps_.settings->applyLayout(layoutTemplate);
  pushIfLive(layoutTemplate.slug);
}

// The slug comes from the preset's name but the title from its number in the enum, so reordering
// the enum would mix up the titles. The face-button style is left as it is.
void LayoutEditorCubit::resetToDefaultPreset(ControllerStickLayoutPreset preset) {
  takeUndoSnapshot();
  LayoutEditorState next = state();
  next.workingConfig = CockpitLayoutConfig::fromPreset(preset);
  next.activeTemplateSlug = std::string(stick_layout_preset::name(preset));
  next.activeTemplateTitle = AppStrings::stickPresetLabel(static_cast<int>(preset));
  clearGuides(next);
  emit(std::move(next));
  if (deps_.settings) deps_.settings->setCockpitLayoutConfig(state().workingConfig);
  pushIfLive();
}

void LayoutEditorCubit::applyWiiRemotePreset() {
  static constexpr const char* kSlug = "wii_remote_portrait";
  takeUndoSnapshot();
  LayoutEditorState next = state();
  next.workingConfig = CockpitLayoutConfig::wiiRemotePortrait();
  next.buttonStyle = FaceButtonStyle::wiiRemote;
  next.activeTemplateSlug = kSlug;
  next.activeTemplateTitle = AppStrings::wiiRemoteLayoutTitle();
  clearGuides(next);
  emit(std::move(next));
  if (deps_.settings) {
    deps_.settings->setFaceButtonStyle(FaceButtonStyle::wiiRemote);
    deps_.settings->setCockpitLayoutConfig(state().workingConfig);
  }
  pushIfLive(std::string(kSlug));
}

void LayoutEditorCubit::resetSelectedElement() {
  const LayoutEditorState& current = state();
  const CockpitLayoutConfig preset = CockpitLayoutConfig::fromPreset(current.workingConfig.preset);
  // The default place comes from the preset that the working layout names, on the canvas for the
  // current touchpad mode. It is worked out before the snapshot, as "current" refers to the state
  // which the snapshot replaces.
  const CockpitElementPlacement placement =
      Geometry::canvasOf(preset, current.withTouchpad).placementOf(current.selectedElement);
  takeUndoSnapshot();
  commit(state().workingConfig.updateElement(state().selectedElement, placement, state().withTouchpad));
}

// ---- custom templates -----------------------------------------------------------------------------

void LayoutEditorCubit::enqueue(Job job) {
  jobs_.push_back(std::move(job));
  if (!jobRunning_) runNextJob();
}

void LayoutEditorCubit::runNextJob() {
  if (jobs_.empty()) {
    jobRunning_ = false;
    return;
  }
  jobRunning_ = true;
  // Moved out of the queue before it runs, so the queue may change while the job is at work.
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  job([this, alive = std::weak_ptr<bool>(alive_)] {
    // Tests only that the studio exists, not that it is open. After close() the queued jobs still
    // run, find the studio closed and release their callers.
    if (alive.lock()) runNextJob();
  });
}

void LayoutEditorCubit::writeCustomTemplates(const std::vector<ControllerLayoutModel>& list,
                                             std::function<void()> written) {
  // Without a store the callback runs at once, inside this call, so callers cannot count on it
  // coming later.
  if (!deps_.store) {
    written();
    return;
  }
  // A failed write is logged by the store; the list in memory stands either way.
  deps_.store->write(CustomLayoutTemplates::kStoreKey, CustomLayoutTemplates::toStored(list),
                     [written = std::move(written)](const std::optional<std::string>&) { written(); });
}

std::int64_t LayoutEditorCubit::nextTemplateStamp(const std::vector<ControllerLayoutModel>& existing) {
  // Keeps ids unique when the clock stands still or goes back. With a last stamp of 1000 and the
  // clock at 1000 this gives 1001; if "custom-1001" is already listed, the loop moves on to 1002.
  std::int64_t stamp = std::max(deps_.clock->wallMillisSinceEpoch(), lastTemplateStamp_ + 1);
  const auto taken = [&existing](std::int64_t t) {
    const std::string id = "custom-" + std::to_string(t);
    return std::any_of(existing.begin(), existing.end(), [&id](const ControllerLayoutModel& m) { return m.id == id; });
  };
  while (taken(stamp)) ++stamp;
  lastTemplateStamp_ = stamp;
  return stamp;
}

void LayoutEditorCubit::saveCustomTemplate(bool isPublic, const std::string& name, std::function<void()> done) {
  const std::string title(text::trim(name));
  if (title.empty() || isClosed()) {
    if (done) done();
    return;
  }
  // Counts the saves waiting or running, so that the busy flag ends with the last one. With two
  // queued, the first to finish leaves 1 and the flag stays on; the second leaves 0.
  ++savesInFlight_;
  LayoutEditorState saving = state();
  saving.isSaving = true;
  saving.statusMessage.reset();
  saving.statusShareFailure.reset();
  emit(std::move(saving));
  // What is saved is the layout and style of the moment the user asked.
  const CockpitLayoutConfig layout = state().workingConfig;
  const FaceButtonStyle style = state().buttonStyle;

  enqueue([this, alive = std::weak_ptr<bool>(alive_), isPublic, title, layout, style,
           done = std::move(done)](std::function<void()> finished) mutable {
    if (isClosed()) {
      --savesInFlight_;
      if (done) done();
      finished();
      return;
    }
    // Held as a copy and read when the job runs, so it includes what earlier jobs added or
    // removed.
    const SharedList<ControllerLayoutModel> existing = state().customTemplates;
    ControllerLayoutModel model = CustomLayoutTemplates::make(title, style, layout, isPublic,
                                                              nextTemplateStamp(existing.items()),
                                                              AppStrings::layoutStudioSubtitle());
    // The new template goes to the front of the list.
    std::vector<ControllerLayoutModel> list{model};
    for (const auto& t : existing) {
      if (t.id != model.id) list.push_back(t);
    }
    // The new list is in the state at once, so a save or delete queued behind this one builds on it.
    LayoutEditorState listed = state();
    listed.customTemplates = list;
    emit(std::move(listed));

    // `notShared`: why the backend did not take the shared copy (the local save stands).
    auto finish = [this, alive, model, title, done = std::move(done),
                   finished = std::move(finished)](std::optional<std::string> notShared = std::nullopt) {
      if (!alive.lock()) return;  // the holder is gone, and with it whoever waited
      --savesInFlight_;
      if (!isClosed()) {
        LayoutEditorState next = state();
        next.isSaving = savesInFlight_ > 0;
        next.activeTemplateSlug = model.slug;
        next.activeTemplateTitle = title;
        next.statusMessage = title;
        next.statusShareFailure = std::move(notShared);
        emit(std::move(next));
      }
      if (done) done();
      finished();
    };
    // The local write is finished before the backend is asked, so a failed share cannot cost the
    // user the template.
    writeCustomTemplates(list, [this, alive, isPublic, model, finish = std::move(finish)]() mutable {
      if (!alive.lock()) {
        finish();
        return;
      }
      auto client = isPublic && deps_.backend ? deps_.backend() : nullptr;
      if (!client) {
        finish();
        return;
      }
      BackendRow row = model.toSupabase();
      // Without a signed-in user the row goes out with no author added here.
      if (auto user = client->currentUserId()) row["author_id"] = *user;
      // A failed share leaves the local save standing, and the studio says it was not shared.
      client->upsert("controller_layouts", row, "slug",
                     [finish = std::move(finish)](BackendResult<BackendRow> stored) mutable {
                       if (stored) return finish();
                       g_log(log_domain::kLayout, G_LOG_LEVEL_MESSAGE, "template kept on this computer only: %s",
                             stored.error.c_str());
                       finish(stored.error);
                     });
    });
  });
}

void LayoutEditorCubit::deleteCustomTemplate(const std::string& id, std::function<void()> done) {
  enqueue([this, alive = std::weak_ptr<bool>(alive_), id, done = std::move(done)](std::function<void()> finished) {
    if (isClosed()) {
      if (done) done();
      finished();
      return;
    }
    const auto& current = state().customTemplates.items();
    // Looked up when the job runs, so a template from a save queued earlier is found. An unknown
    // id is no error: the list is written back unchanged and done still runs.
    const auto doomed =
        std::find_if(current.begin(), current.end(), [&id](const ControllerLayoutModel& t) { return t.id == id; });
    // Holds copies of its callbacks, because it runs either right away or later from the backend's
    // answer.
    auto removeHere = [this, alive, id, done, finished] {
      std::vector<ControllerLayoutModel> list;
      for (const auto& t : state().customTemplates) {
        if (t.id != id) list.push_back(t);
      }
      LayoutEditorState next = state();
      next.customTemplates = list;
      emit(std::move(next));
      writeCustomTemplates(list, [alive, done, finished] {
        if (!alive.lock()) return;
        if (done) done();
        finished();
      });
    };
    auto client = doomed != current.end() && doomed->isPublic && deps_.backend ? deps_.backend() : nullptr;
    if (!client) return removeHere();
    // A shared template is public on the backend: deleting it withdraws that row first (the same
    // row, made private), and only then forgets it here. When the backend does not take the
    // withdrawal the template stays listed, and the studio says it is still shared.
    ControllerLayoutModel withdrawn = *doomed;
    withdrawn.isPublic = false;
    // The upsert is keyed on the slug, which is unchanged here, so it meets the row that the save
    // created.
    BackendRow row = withdrawn.toSupabase();
    if (auto user = client->currentUserId()) row["author_id"] = *user;
    client->upsert("controller_layouts", row, "slug",
                   [this, alive, title = doomed->title, removeHere, done, finished](BackendResult<BackendRow> stored) {
                     if (!alive.lock()) return;
                     // The returned row decides, not just the success of the call. With is_public
                     // true the template stays listed; with false, or with the field missing or
                     // not a boolean, it is removed here.
                     const auto stillPublic = [](const BackendRow& row) {
                       const auto flag = row.find("is_public");
                       return flag != row.end() && flag->is_boolean() && flag->get<bool>();
                     };
                     if (stored && !stillPublic(*stored.value)) return removeHere();
                     const std::string why = stored ? std::string("the backend kept it public") : stored.error;
                     g_log(log_domain::kLayout, G_LOG_LEVEL_MESSAGE, "shared template not withdrawn: %s", why.c_str());
                     if (!isClosed()) {
                       LayoutEditorState next = state();
                       next.statusStillShared = title;
                       next.statusShareFailure = why;
                       emit(std::move(next));
                     }
                     if (done) done();
                     // Called after a refusal as well, so that the next job can start.
                     finished();
                   });
  });
}

}  // namespace kestrune
